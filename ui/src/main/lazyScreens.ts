// The module screens of the main window, each in a chunk of its own that is
// fetched the first time it is shown (with its sheets and shared chunks
// preloaded by the bundler's loader; a file is requested once per page).
import { lazy } from 'preact/compat';

export const Dictation = lazy(() => import('./screens/Dictation').then((m) => m.Dictation));
export const MeetingsTab = lazy(() => import('./screens/MeetingsTab').then((m) => m.MeetingsTab));
export const PravossModule = lazy(() => import('./screens/PravossModule').then((m) => m.PravossModule));
export const Insights = lazy(() => import('./screens/Insights').then((m) => m.Insights));
