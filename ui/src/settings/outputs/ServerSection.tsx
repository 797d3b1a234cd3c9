// The output form's section for Icecast and Shoutcast servers, with the station's metadata.
import { SelectMenu } from '../../frame/controls/SelectMenu';
import { Secret, Text, int, s, shownNum, type SectionProps } from './outputFields';
import { EXAMPLE_HOST, type OutputField } from './validation';

export const GENRES = [
  'Various / Eclectic',
  'Alternative / Indie',
  'Ambient / Chillout',
  'Blues',
  'Classical',
  'Country',
  'Dance / Club',
  'Electronic / EDM',
  'Folk',
  'Hip-Hop / Rap',
  'Jazz',
  'Latin',
  'Metal',
  'News / Talk',
  'Oldies / Retro',
  'Pop',
  'Reggae / Dub',
  'Rock',
  'Soul / R&B',
  'World',
];

export function ServerSection({
  w,
  locked: d,
  set,
  type,
  codec,
  errorOf,
  showPassword,
  metaExpanded,
  customGenre,
  patch,
}: SectionProps & {
  type: string;
  /** The codec the output runs, for the mount's example. */
  codec: string;
  /** The error line's id for a field the error shown names. */
  errorOf(f: OutputField): string | undefined;
  showPassword: boolean;
  metaExpanded: boolean;
  customGenre: boolean;
  patch(p: { showPassword?: boolean; metaExpanded?: boolean; customGenre?: boolean }): void;
}) {
  const shout = type === 'shoutcast';
  const genre = s(w.stream_genre).trim();
  const known = GENRES.some((g) => g.toLowerCase() === genre.toLowerCase());
  const genreOptions = [
    ...(genre !== '' && !known ? [{ value: genre, label: `${genre} (Custom)` }] : []),
    ...GENRES.map((g) => ({ value: g, label: g })),
    { value: '__custom__', label: '✏️ Custom Genre…' },
  ];
  const metaSummary = [s(w.stream_name), s(w.stream_genre), w.stream_public ? 'Public' : '']
    .filter((x) => x !== '')
    .join(' · ');
  const mountShown = s(w.mount).replace(/^\/+/, '') || (shout ? '1' : 'live.mp3');
  return (
    <fieldset className="output-form-section">
      <legend>Server Connection</legend>
      {s(w.host) !== '' && (
        <span
          className="muted"
          data-testid="server-preview"
        >{`${s(w.host)}:${typeof w.port === 'number' && w.port ? w.port : 8000}/${mountShown}`}</span>
      )}
      <Text
        label="Host Address"
        required
        value={s(w.host)}
        placeholder={EXAMPLE_HOST}
        disabled={d}
        onChange={(v) => set({ host: v })}
        testid="host"
        errorId={errorOf('host')}
      />
      <Text
        label="Port"
        required
        type="number"
        value={shownNum(w.port, '')}
        placeholder="8000"
        disabled={d}
        testid="port"
        errorId={errorOf('port')}
        onChange={(v) => set({ port: v.trim() === '' ? undefined : int(v) })}
      />
      <Text
        label={shout ? 'Stream ID / Mount' : 'Mount Point'}
        required
        value={s(w.mount)}
        disabled={d}
        testid="mount"
        errorId={errorOf('mount')}
        placeholder={shout ? '1' : codec === 'opus' ? '/live.opus' : '/live.mp3'}
        onChange={(v) => set({ mount: v })}
      />
      <Text
        label={shout ? 'DJ / Username (Optional)' : 'Source Username'}
        value={s(w.username)}
        disabled={d}
        testid="username"
        placeholder={shout ? 'Leave blank for admin' : 'source'}
        onChange={(v) => set({ username: v })}
      />
      <Secret
        label="Password"
        value={s(w.password)}
        placeholder="••••••••"
        shown={showPassword}
        disabled={d}
        field="password"
        onChange={(v) => set({ password: v })}
        onShow={() => patch({ showPassword: !showPassword })}
        showTitle="Show password"
        hideTitle="Hide password"
      />
      <div className="output-meta">
        <button
          type="button"
          className="output-meta-head"
          aria-expanded={metaExpanded}
          onClick={() => patch({ metaExpanded: !metaExpanded })}
        >
          Station Metadata &amp; Directory{' '}
          <span className="settings-chip">{shout ? 'Required' : 'Optional'}</span>
          {!metaExpanded && metaSummary !== '' && <span className="muted">• {metaSummary}</span>}
        </button>
        {metaExpanded && (
          <div className="output-meta-body" data-testid="metadata-panel">
            <Text
              label="Stream Name"
              required={shout}
              value={s(w.stream_name)}
              placeholder="e.g. My Radio Station"
              disabled={d}
              onChange={(v) => set({ stream_name: v })}
              testid="stream_name"
              errorId={errorOf('stream_name')}
            />
            <div className="settings-field">
              <span className="settings-field-label">Genre</span>
              {customGenre ? (
                <span className="settings-row">
                  <input
                    value={s(w.stream_genre)}
                    placeholder="e.g. Ambient, Synthwave, Talk"
                    disabled={d}
                    onChange={(e) => set({ stream_genre: e.currentTarget.value })}
                  />
                  <button
                    type="button"
                    disabled={d}
                    onClick={() => {
                      patch({ customGenre: false });
                      set({ stream_genre: 'Various / Eclectic' });
                    }}
                  >
                    Presets list
                  </button>
                </span>
              ) : (
                <SelectMenu
                  placeholder="Select genre…"
                  options={genreOptions}
                  value={
                    genre === ''
                      ? 'Various / Eclectic'
                      : (genreOptions.find((o) => o.value.toLowerCase() === genre.toLowerCase())
                          ?.value ?? genre)
                  }
                  disabled={d}
                  onChange={(v) => {
                    if (v === '__custom__') {
                      patch({ customGenre: true });
                      set({ stream_genre: '' });
                    } else set({ stream_genre: v });
                  }}
                />
              )}
            </div>
            {!shout && (
              <Text
                label="Stream Description"
                value={s(w.stream_description)}
                placeholder="Optional station tagline or program info…"
                disabled={d}
                onChange={(v) => set({ stream_description: v })}
              />
            )}
            <label className="settings-check">
              <input
                type="checkbox"
                checked={w.stream_public === true}
                disabled={d}
                onChange={(e) => set({ stream_public: e.currentTarget.checked })}
              />
              <span>Public directory listing (Ice-Public / Yellow Pages)</span>
              <span className="muted">
                List this station in public web directories such as dir.example.org so listeners can
                discover your stream online.
              </span>
            </label>
          </div>
        )}
      </div>
    </fieldset>
  );
}
