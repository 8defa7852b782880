import { render } from 'preact';
import { isInShell, ShellReady } from '../shell';
import { applyThemeAtStart, followThemeChanges, installInputGuards } from '../theme';
import './main.css';
import { AppRoot } from './AppRoot';
import { OAuthHintPage } from './OAuthHintPage';

// The theme goes first so the first frame is already in the right colours.
applyThemeAtStart();
if (isInShell()) installInputGuards();
followThemeChanges();

const hint = new URLSearchParams(location.search).has('oauth-hint');
render(<ShellReady>{hint ? <OAuthHintPage /> : <AppRoot />}</ShellReady>, document.getElementById('root')!);
