import { useValue } from '../../frame/store';
import type { AutoDjSource } from './autoDj';
import { autoDj } from './queueInstance';

function SourceRow({ source, detail }: { source: AutoDjSource; detail: string | null }) {
  return (
    <button type="button" className="autodj-source" onClick={() => void autoDj.choose(source)}>
      <span className="autodj-source-name">{source.name}</span>
      {detail !== null && <span className="autodj-source-detail">{detail}</span>}
    </button>
  );
}

export function AutoDjPickerView() {
  const p = useValue(autoDj.state);
  const smart = p.sources.filter((s) => s.kind !== 'playlist');
  const playlists = p.sources.filter((s) => s.kind === 'playlist');
  return (
    <div className="autodj-picker" data-testid="autodj-picker">
      <div className="autodj-picker-header">
        <span className="autodj-picker-title">Auto DJ — Choose Source</span>
        <button
          type="button"
          className="dialog-close"
          title="Close picker"
          aria-label="Close picker"
          onClick={() => autoDj.close()}
        >
          ✕
        </button>
      </div>
      {p.message !== null && (
        <div className="autodj-message" role="status" data-testid="autodj-message">
          {p.message}
        </div>
      )}
      {p.loading ? (
        <span className="spinner" aria-label="Loading" />
      ) : p.sources.length === 0 ? (
        <div className="autodj-empty">
          <div>No sources available.</div>
          <div>Create a smart playlist, or enable Loop on a regular playlist.</div>
        </div>
      ) : (
        <>
          {smart.length > 0 && (
            <div className="autodj-group">
              <div className="autodj-group-title">Smart Playlists</div>
              {smart.map((s) => (
                <SourceRow
                  key={s.kind + s.id}
                  source={s}
                  detail={s.kind === 'smart-script' ? 'script' : 'rules'}
                />
              ))}
            </div>
          )}
          {playlists.length > 0 && (
            <div className="autodj-group">
              <div className="autodj-group-title">Playlists (Loop Enabled)</div>
              {playlists.map((s) => (
                <SourceRow
                  key={s.kind + s.id}
                  source={s}
                  detail={s.trackCount !== undefined ? `${s.trackCount} tracks` : null}
                />
              ))}
            </div>
          )}
        </>
      )}
    </div>
  );
}
