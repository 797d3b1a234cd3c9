import { LibraryWorkspace } from '../content/library/LibraryWorkspace';
import { PlaylistsWorkspace } from '../content/playlists/PlaylistsWorkspace';
import { LiveWorkspace } from '../live/LiveWorkspace';
import { ProgrammingView } from '../programming/ProgrammingView';
import { StudioSettingsView } from '../settings/StudioSettingsView';
import { useEffect, type ComponentType } from 'react';
import { countMount } from './mountCounts';
import { WORKSPACES, currentWorkspace, type WorkspaceId } from './stores';
import { useValue } from './store';

const BUILT: Partial<Record<WorkspaceId, ComponentType>> = {
  library: LibraryWorkspace,
  playlists: PlaylistsWorkspace,
  schedule: ProgrammingView,
  system: StudioSettingsView,
};

function Placeholder({ id }: { id: WorkspaceId }) {
  useEffect(() => countMount(id), [id]);
  const Built = BUILT[id];
  if (Built)
    return (
      <div className="workspace-built" data-testid={`workspace-${id}`}>
        <Built />
      </div>
    );
  const name = WORKSPACES.find((w) => w.id === id)?.name ?? id;
  return (
    <div className="workspace-placeholder" data-testid={`workspace-${id}`}>
      <h1>{name}</h1>
    </div>
  );
}

export function WorkspaceArea() {
  const current = useValue(currentWorkspace);
  const live = current === 'broadcast';
  return (
    <main className="workspace-area">
      {/* Always rendered: the Live workspace keeps playing and timing while hidden. */}
      <section
        className="workspace live-workspace"
        hidden={!live}
        inert={!live}
        data-testid="live-root"
      >
        <LiveWorkspace />
      </section>
      {!live && (
        <section className="workspace" key={current}>
          <Placeholder id={current} />
        </section>
      )}
    </main>
  );
}
