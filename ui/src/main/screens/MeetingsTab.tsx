import { NotBuiltYet } from '../NotBuiltYet';

export function MeetingsTab() {
  return <NotBuiltYet title="Meetings" />;
}
