import { render } from 'preact';
import { ShellReady } from '../shell';
import { applyThemeAtStart, followThemeChanges } from '../theme';
import './copilot.css';
import { CopilotWindowApp } from './CopilotWindowApp';

applyThemeAtStart();
followThemeChanges();
render(<ShellReady><CopilotWindowApp /></ShellReady>, document.getElementById('root')!);
