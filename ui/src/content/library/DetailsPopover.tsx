// A track's details beside the library: its tags, its note and what the file holds.
import { setTrackNote, setTrackTags } from '../../frame/state';
import {
  addTag,
  channelsText,
  durationText,
  fileNameOf,
  sampleRateText,
  trackGenres,
  type LibraryTrack,
} from './libraryModel';

export interface Popover {
  track: LibraryTrack;
  tab: 'tags' | 'note' | 'info';
  left: number;
  top: number;
}

export function DetailsPopover(p: {
  popover: Popover;
  tags: string[];
  note: string;
  typedTag: string;
  onTyped(t: string): void;
  onTab(tab: Popover['tab']): void;
  onClose(): void;
}) {
  const t = p.popover.track;
  const genre = trackGenres(t)[0];
  const file = fileNameOf(t.path);
  const add = () => {
    const next = addTag(p.tags, p.typedTag);
    if (next) setTrackTags(t.path, next);
    p.onTyped('');
  };
  const esc = (e: React.KeyboardEvent) => e.key === 'Escape' && p.onClose();
  return (
    <div
      className="details-popover"
      role="dialog"
      aria-label="Tags and notes"
      style={{ position: 'fixed', left: p.popover.left, top: p.popover.top, width: 320 }}
    >
      <div className="popover-head">
        <strong>Track Details</strong>
        <div>{t.title}</div>
        {file && <div className="muted">{file}</div>}
      </div>
      <div className="tabs" role="tablist">
        {(['tags', 'note', 'info'] as const).map((tab) => (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={p.popover.tab === tab}
            onClick={() => p.onTab(tab)}
          >
            {tab === 'tags' ? 'Tags' : tab === 'note' ? 'Note' : 'Info'}
          </button>
        ))}
      </div>
      {p.popover.tab === 'tags' && (
        <div className="popover-body">
          {genre && (
            <p>
              Auto-detected Genre <span className="badge">{genre}</span>
            </p>
          )}
          <p>Custom Tags</p>
          <div className="chip-list">
            {p.tags.length === 0 && <span className="muted">No tags added</span>}
            {p.tags.map((tag) => (
              <span key={tag} className="chip">
                #{tag}
                <button
                  type="button"
                  aria-label="Remove tag"
                  onClick={() =>
                    setTrackTags(
                      t.path,
                      p.tags.filter((x) => x !== tag),
                    )
                  }
                >
                  ✕
                </button>
              </span>
            ))}
          </div>
          <div className="tag-entry">
            <input
              type="text"
              placeholder="Tag name..."
              value={p.typedTag}
              onChange={(e) => p.onTyped(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') add();
                esc(e);
              }}
            />
            <button type="button" aria-label="Add tag" onClick={add}>
              ＋
            </button>
          </div>
        </div>
      )}
      {p.popover.tab === 'note' && (
        <div className="popover-body">
          <p>Track Notes</p>
          <textarea
            rows={6}
            placeholder="Important notes for live broadcast..."
            defaultValue={p.note}
            onChange={(e) => setTrackNote(t.path, e.target.value.trim())}
            onKeyDown={esc}
          />
          <p className="muted">Changes auto-saved</p>
          <p className="muted">Esc to close</p>
        </div>
      )}
      {p.popover.tab === 'info' && (
        <div className="popover-body info">
          <p>Audio Properties</p>
          <dl>
            {file && (
              <>
                <dt>Original File</dt>
                <dd>{file}</dd>
              </>
            )}
            <dt>Duration</dt>
            <dd>{durationText(t.durationSecs)}</dd>
            <dt>Sample Rate</dt>
            <dd>{sampleRateText(t.sampleRate as number | undefined)}</dd>
            <dt>Channels</dt>
            <dd>{channelsText(t.channels as number | undefined)}</dd>
            <dt>Tempo (BPM)</dt>
            <dd>{typeof t.bpm === 'number' && t.bpm ? `${Math.round(t.bpm)} BPM` : '—'}</dd>
            <dt>Musical Key</dt>
            <dd>{typeof t.musicalKey === 'string' && t.musicalKey ? t.musicalKey : '—'}</dd>
          </dl>
          <p>Track Metadata</p>
          <dl>
            <dt>Artist</dt>
            <dd>{t.artist || '—'}</dd>
            <dt>Album</dt>
            <dd>{t.album || '—'}</dd>
            {genre && (
              <>
                <dt>Genre</dt>
                <dd>{genre}</dd>
              </>
            )}
            {typeof t.year === 'number' && (
              <>
                <dt>Year</dt>
                <dd>{t.year}</dd>
              </>
            )}
          </dl>
        </div>
      )}
    </div>
  );
}
