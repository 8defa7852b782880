import { NotBuiltYet } from '../NotBuiltYet';
import type { MeetingsTabProps } from './props';

export function MeetingsTab(_props: MeetingsTabProps) {
  return <NotBuiltYet title="Meetings" />;
}
