import { NotBuiltYet } from '../NotBuiltYet';
import type { DictationProps } from './props';

export function Dictation(_props: DictationProps) {
  return <NotBuiltYet title="Dictation history" />;
}
