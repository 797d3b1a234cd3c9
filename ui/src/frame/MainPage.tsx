import { useEffect } from 'react';
import { loadSettings } from './state';
import { TopBar } from './TopBar';
import { WorkspaceArea } from './Workspaces';

let settingsRequested = false;

export function MainPage() {
  useEffect(() => {
    // Once per page, even when effects run twice in development.
    if (settingsRequested) return;
    settingsRequested = true;
    void loadSettings();
  }, []);
  return (
    <div className="main-page">
      <TopBar />
      <WorkspaceArea />
    </div>
  );
}
