import { DialogFrame } from '../../frame/controls/DialogFrame';
import { useValue } from '../../frame/store';
import { playlistDialog } from './queueInstance';
import { countLabel } from './queueItems';

export function PlaylistDialogView() {
  const d = useValue(playlistDialog.state);
  return (
    <DialogFrame
      open={d.open}
      title="Add from Playlist"
      testId="add-from-playlist"
      onClose={() => playlistDialog.close()}
    >
      <p className="queue-dialog-note">Select a playlist to add to queue</p>
      {d.loading ? (
        <span className="spinner" aria-label="Loading" />
      ) : !d.playlists || d.playlists.length === 0 ? (
        <div className="queue-empty">No playlists found</div>
      ) : (
        <div className="queue-playlists">
          {d.playlists.map((p) => (
            <button
              key={p.id}
              type="button"
              className="queue-playlist-row"
              onClick={() => void playlistDialog.choose(p.id)}
            >
              <span>{p.name}</span>
              <span className="queue-playlist-count">{countLabel(p.trackCount)}</span>
            </button>
          ))}
        </div>
      )}
      <div className="modal-buttons">
        <button type="button" onClick={() => playlistDialog.close()}>
          Close
        </button>
      </div>
    </DialogFrame>
  );
}
