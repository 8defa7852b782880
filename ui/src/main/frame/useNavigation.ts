// The workspace's view and settings section, the collapsed sidebar, and the
// module views visited so far (their screens stay mounted once visited). The
// tray menu ("tray-navigate") and spoken routes (VOICE_ROUTE_EVENT) switch
// the view too; a spoken route also brings the window forward.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { bringToFront, safeListen } from '../../shell';
import {
  isModuleView,
  isViewId,
  navigateFromSidebar,
  navigateFromTray,
  navigateFromVoice,
  navigateToDictationKey,
  sidebarCollapsedState,
  type ModuleView,
  type Navigation,
  type ViewId,
} from '../appState';
import { VOICE_ROUTE_EVENT } from '../dictation/pipeline';

export interface MainNavigation {
  nav: Navigation;
  /** The module views visited so far, this one included. */
  visited: ReadonlySet<ModuleView>;
  sidebarCollapsed: boolean;
  toggleSidebar: () => void;
  /** A choice in the sidebar (settings shows the whole page). */
  sidebarNavigate: (view: ViewId) => void;
  /** Switches the view and keeps the settings section. */
  setView: (view: ViewId) => void;
  /** The Dictation screen's "change key". */
  openDictationKey: () => void;
}

export function useNavigation(): MainNavigation {
  const [nav, setNav] = useState<Navigation>({ view: 'home', currentTab: 'bundle' });
  const [sidebarCollapsed, setSidebarCollapsed] = useState(() => sidebarCollapsedState.read());
  const visited = useRef(new Set<ModuleView>());
  if (isModuleView(nav.view)) visited.current.add(nav.view);

  useEffect(() => {
    const stopTray = safeListen<unknown>('tray-navigate', (e) => {
      setNav((n) => navigateFromTray(n, e.payload) ?? n);
    });
    const onVoiceRoute = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      if (!isViewId(detail)) return;
      setNav((n) => navigateFromVoice(n, detail) ?? n);
      void bringToFront();
    };
    window.addEventListener(VOICE_ROUTE_EVENT, onVoiceRoute);
    return () => {
      stopTray();
      window.removeEventListener(VOICE_ROUTE_EVENT, onVoiceRoute);
    };
  }, []);

  const sidebarNavigate = useCallback((view: ViewId) => setNav((n) => navigateFromSidebar(n, view)), []);
  const setView = useCallback((view: ViewId) => setNav((n) => ({ ...n, view })), []);
  const openDictationKey = useCallback(() => setNav(navigateToDictationKey()), []);
  const toggleSidebar = () => {
    setSidebarCollapsed((c) => {
      sidebarCollapsedState.write(!c);
      return !c;
    });
  };

  return { nav, visited: visited.current, sidebarCollapsed, toggleSidebar, sidebarNavigate, setView, openDictationKey };
}
