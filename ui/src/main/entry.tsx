import { render } from 'preact';
import { announceReady, isInShell } from '../shell';
import { applyThemeAtStart, followThemeChanges, installInputGuards } from '../theme';
import './main.css';
import { AppRoot } from './AppRoot';
import { OAuthHintPlaceholder } from './OAuthHintPlaceholder';

// The theme goes first so the first frame is already in the right colours.
applyThemeAtStart();
if (isInShell()) installInputGuards();
followThemeChanges();

const hint = new URLSearchParams(location.search).has('oauth-hint');
render(hint ? <OAuthHintPlaceholder /> : <AppRoot />, document.getElementById('root')!);
// Effects of the first render (listeners) run before the next frame.
requestAnimationFrame(() => announceReady());
