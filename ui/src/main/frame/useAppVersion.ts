// The version the sign-in footer and the settings screen show ("preview"
// outside the shell).
import { useEffect, useState } from 'preact/hooks';
import { appVersion } from '../../shell';

export function useAppVersion(): string {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let alive = true;
    void appVersion('preview').then((v) => alive && setVersion(v));
    return () => {
      alive = false;
    };
  }, []);
  return version;
}
