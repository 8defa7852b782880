import { NotBuiltYet } from '../NotBuiltYet';

export function PravossModule() {
  return <NotBuiltYet title="Interview practice" />;
}
