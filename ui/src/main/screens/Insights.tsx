import { NotBuiltYet } from '../NotBuiltYet';
import type { InsightsProps } from './props';

export function Insights(_props: InsightsProps) {
  return <NotBuiltYet title="Usage insights" />;
}
