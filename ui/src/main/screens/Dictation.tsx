import { NotBuiltYet } from '../NotBuiltYet';

export function Dictation() {
  return <NotBuiltYet title="Dictation history" />;
}
