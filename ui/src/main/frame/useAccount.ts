// The hosted account row of the signed-in user (the account screen's date and
// the vocabulary kept with the account). Read again for each user; null until
// it answers, then the row (null when the read failed) with the user it is of.
import { useEffect, useState } from 'preact/hooks';
import { getAccount, type AccountRow } from '../../ui';

export interface AccountOf {
  userId: string;
  row: AccountRow | null;
}

export function useAccount(userId: string | null): AccountOf | null {
  const [account, setAccount] = useState<AccountOf | null>(null);
  useEffect(() => {
    if (!userId) return;
    let alive = true;
    setAccount(null);
    getAccount(userId).then(
      (row) => alive && setAccount({ userId, row }),
      () => alive && setAccount({ userId, row: null }),
    );
    return () => {
      alive = false;
    };
  }, [userId]);
  return account;
}
