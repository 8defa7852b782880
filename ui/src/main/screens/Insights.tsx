import { NotBuiltYet } from '../NotBuiltYet';

export function Insights() {
  return <NotBuiltYet title="Usage insights" />;
}
