import { render } from 'preact';
import { announceReady } from '../shell';
import { applyThemeAtStart, followThemeChanges, installInputGuards } from '../theme';
import './main.css';
import { MainShell } from './MainShell';
import { OAuthHintPlaceholder } from './OAuthHintPlaceholder';

applyThemeAtStart();
installInputGuards();
followThemeChanges();

const hint = new URLSearchParams(location.search).has('oauth-hint');
render(hint ? <OAuthHintPlaceholder /> : <MainShell />, document.getElementById('root')!);
// Effects of the first render (listeners) run before the next frame.
requestAnimationFrame(() => announceReady());
