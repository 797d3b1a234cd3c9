import { useEffect } from 'react';
import { connection, listen, provideInPageDialogs } from '../shell';
import { LibraryPickerHost } from '../live/LibraryPicker';
import { ScriptPanelHost } from '../live/script/ScriptPanel';
import { installBroadcastStateHook } from './broadcast';
import { ConnectionOverlay } from './ConnectionOverlay';
import { chooseInPage } from './FileChooser';
import { MainPage } from './MainPage';
import { ModalHost, messageDialog } from './modals';
import { colorThemeStore, customColorStore, resolvedTheme, systemPrefersDark } from './state';
import { aboutModalOpen, openLegalDialog, shortcutsModalOpen, updaterModalOpen } from './stores';
import { applyTheme } from './theme';
import { app } from '../shell';
import { initMenu, isMac, onWindowKey, updateFlow } from './appShell';
import { AboutDialog } from './dialogs/AboutDialog';
import { LegalDialog } from './dialogs/LegalDialog';
import { ShortcutsDialog } from './dialogs/ShortcutsDialog';
import { UpdateDialog } from './dialogs/UpdateDialog';

provideInPageDialogs({ message: messageDialog, chooser: chooseInPage });
installBroadcastStateHook();

function useTheme(): void {
  useEffect(() => {
    const apply = () =>
      applyTheme(
        document.documentElement,
        resolvedTheme.get(),
        colorThemeStore.get(),
        customColorStore.get(),
      );
    apply();
    const subs = [resolvedTheme, colorThemeStore, customColorStore].map((s) => s.subscribe(apply));
    const query = window.matchMedia('(prefers-color-scheme: dark)');
    systemPrefersDark.set(query.matches);
    const follow = (e: MediaQueryListEvent) => systemPrefersDark.set(e.matches);
    query.addEventListener('change', follow);
    return () => {
      subs.forEach((u) => u());
      query.removeEventListener('change', follow);
    };
  }, []);
}

function useShellMenuEvents(): void {
  useEffect(() => {
    const offs = [
      listen<{ tab?: unknown } | null>('menu:open-legal', (p) =>
        openLegalDialog(p?.tab === 'third-party' ? 'third-party' : 'terms'),
      ),
      listen('menu:open-shortcuts', () => shortcutsModalOpen.set(true)),
      listen('menu:open-updater', () => updaterModalOpen.set(true)),
      listen('menu:open-about', () => aboutModalOpen.set(true)),
    ];
    return () => offs.forEach((off) => off());
  }, []);
}

// The menu, the window-wide keys and the update checks live as long as the frame.
function useAppShell(): void {
  useEffect(() => {
    const offMenu = initMenu();
    // In the bubble phase: the controls' own key handlers run first, so the shortcut rules see
    // what they took.
    window.addEventListener('keydown', onWindowKey);
    const cancelChecks = updateFlow.scheduleUpdateChecks();
    return () => {
      offMenu();
      window.removeEventListener('keydown', onWindowKey);
      cancelChecks();
    };
  }, []);
}

const getVersion = () => app.getVersion();
const restart = () => app.restart();
const installUpdate = () => updateFlow.installUpdate();
const logError = (...a: unknown[]) => console.error(...a);

function useTestHooks(): void {
  useEffect(() => {
    let done = false;
    const check = () => {
      if (done || !connection.testHooks) return;
      done = true;
      void import('../test-hooks').then((m) => m.install());
    };
    check();
    return connection.onStatus(check);
  }, []);
}

export function Frame() {
  useTheme();
  useShellMenuEvents();
  useAppShell();
  useTestHooks();
  useEffect(() => {
    const suppress = (e: Event) => e.preventDefault();
    document.addEventListener('contextmenu', suppress);
    return () => document.removeEventListener('contextmenu', suppress);
  }, []);
  return (
    <>
      <MainPage />
      {/* Here, not in a workspace: every workspace opens it, and a hidden one cannot show it. */}
      <LibraryPickerHost />
      <ShortcutsDialog mac={isMac} />
      <AboutDialog getVersion={getVersion} />
      <LegalDialog />
      <UpdateDialog install={installUpdate} restart={restart} error={logError} />
      {/* Here too: it stays open, and its keys act, over every workspace. */}
      <ScriptPanelHost />
      <ModalHost />
      <ConnectionOverlay />
    </>
  );
}
