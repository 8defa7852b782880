import { NotBuiltYet } from '../NotBuiltYet';
import type { PravossModuleProps } from './props';

export function PravossModule(_props: PravossModuleProps) {
  return <NotBuiltYet title="Interview practice" />;
}
