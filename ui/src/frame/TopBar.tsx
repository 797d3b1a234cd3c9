import { useSyncExternalStore } from 'react';
import { connection, window as shellWindow } from '../shell';
import { menuModelStore, runMenuItem, runPredefined } from './appShell';
import { MenuStrip } from './menu/MenuStrip';
import { OutputArea } from './topbar/OutputButtons';
import {
  currentWorkspace,
  setWorkspace,
  updateStateStore,
  updaterModalOpen,
  type WorkspaceId,
} from './stores';
import { useValue } from './store';

const TABS: { id: WorkspaceId; label: string }[] = [
  { id: 'broadcast', label: 'Broadcast' },
  { id: 'library', label: 'Library' },
  { id: 'playlists', label: 'Playlists' },
  { id: 'schedule', label: 'Programming' },
];

// A press on any of these is the control's own, never a window drag.
const INTERACTIVE = 'button, input, select, textarea, a, [role="button"], .topbar-tabs';

export function isDragArea(target: EventTarget | null): boolean {
  return !(target instanceof Element && target.closest(INTERACTIVE));
}

async function toggleMaximized(): Promise<void> {
  try {
    if (await shellWindow.isMaximized()) await shellWindow.unmaximize();
    else await shellWindow.maximize();
  } catch (e) {
    console.error('[window] maximize failed:', e);
  }
}

function onBarMouseDown(e: React.MouseEvent): void {
  if (e.button !== 0 || !isDragArea(e.target)) return;
  if (e.detail >= 2) void toggleMaximized();
  else shellWindow.startDragging().catch((err) => console.error('[window] drag failed:', err));
}

function UpdateBadge() {
  const update = useValue(updateStateStore);
  if (!update?.available) return null;
  const ready = update.isReadyToRestart;
  return (
    <button
      type="button"
      className={'update-badge' + (ready ? ' ready' : '')}
      title={ready ? 'Restart to update' : 'Update available — Click to view options'}
      onClick={() => updaterModalOpen.set(true)}
    >
      {ready ? '⟳' : 'Update'}
    </button>
  );
}

const isBrowserMode = () => connection.mode !== 'window';

// The window has the native menu bar; a browser tab gets the menu inside the page. Read as an
// outside store: the window's page can be answered before the bar subscribes, and a state
// taken at the first draw then kept the strip.
function useBrowserMode(): boolean {
  return useSyncExternalStore(connection.onStatus, isBrowserMode);
}

export function TopBar() {
  const current = useValue(currentWorkspace);
  const browser = useBrowserMode();
  const menuModelValue = useValue(menuModelStore);
  return (
    <header className="topbar" onMouseDown={onBarMouseDown} data-testid="topbar">
      <div className="topbar-left">
        {browser && (
          <MenuStrip model={menuModelValue} onItem={runMenuItem} onPredefined={runPredefined} />
        )}
        <OutputArea />
      </div>
      <div className="topbar-right">
        <UpdateBadge />
        <nav className="topbar-tabs">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              className={'topbar-tab' + (current === t.id ? ' current' : '')}
              aria-current={current === t.id ? 'page' : undefined}
              onClick={() => setWorkspace(t.id)}
            >
              {t.label}
            </button>
          ))}
          <button
            type="button"
            className={'topbar-tab topbar-settings' + (current === 'system' ? ' current' : '')}
            title="Studio Settings"
            aria-label="Studio Settings"
            aria-current={current === 'system' ? 'page' : undefined}
            onClick={() => setWorkspace('system')}
          >
            <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden>
              <path
                fill="currentColor"
                d="M19.4 13a7.5 7.5 0 0 0 0-2l2-1.6-2-3.4-2.4 1a7.6 7.6 0 0 0-1.7-1L15 3.5h-4L10.7 6a7.6 7.6 0 0 0-1.7 1l-2.4-1-2 3.4 2 1.6a7.5 7.5 0 0 0 0 2l-2 1.6 2 3.4 2.4-1a7.6 7.6 0 0 0 1.7 1l.3 2.5h4l.3-2.5a7.6 7.6 0 0 0 1.7-1l2.4 1 2-3.4zM12 15.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7z"
              />
            </svg>
          </button>
        </nav>
      </div>
    </header>
  );
}
