import { NotBuiltYet } from '../NotBuiltYet';
import type { HomeScreenProps } from './props';

export function HomeScreen(_props: HomeScreenProps) {
  return <NotBuiltYet title="Home" />;
}
