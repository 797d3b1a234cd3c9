import { useEffect } from 'react';
import { countMount } from '../frame/mountCounts';

// Created once with the page and never removed; its content comes with the Live workspace.
export function LiveWorkspace() {
  useEffect(() => countMount('broadcast'), []);
  return (
    <div className="workspace-placeholder" data-testid="workspace-broadcast">
      <h1>Live Broadcast</h1>
    </div>
  );
}
