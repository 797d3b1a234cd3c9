import { useId } from 'react';
import { SelectMenu } from '../../frame/controls/SelectMenu';
import { inferOutputBitrate, inferOutputCodec, isStreamingKind } from '../../frame/broadcast/codec';
import { broadcastCfgStore, broadcastErrorStore, isConnectingStore } from '../../frame/broadcast';
import { isInitializedStore } from '../../frame/stores';
import { useValue } from '../../frame/store';
import { dialog } from '../../shell';
import { acceptsCodec, presetKey, presetLabel } from './catalogue';
import type { EditorController } from './editorController';
import { encoderPresets } from './encoderPresets';
import { deviceOptions } from './outputsEditor';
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

const s = (v: unknown) => (typeof v === 'string' ? v : '');
const shownNum = (v: unknown, dflt: number | '') =>
  typeof v === 'number' && Number.isFinite(v) ? String(v) : v === undefined ? String(dflt) : '';
// Parsed on every keystroke; NaN travels to the back end as null.
const int = (text: string) => parseInt(text, 10);

function Text({
  label,
  value,
  placeholder,
  disabled,
  onChange,
  required,
  type = 'text',
  testid,
  errorId,
}: {
  label: string;
  value: string;
  placeholder?: string;
  disabled: boolean;
  onChange(v: string): void;
  required?: boolean;
  type?: string;
  testid?: string;
  /** The error line's id while the error shown belongs to this field. */
  errorId?: string;
}) {
  return (
    <label className="settings-field">
      <span className="settings-field-label">
        {label}
        {required && <span className="required"> *</span>}
      </span>
      <input
        type={type}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        data-field={testid}
        aria-invalid={errorId ? true : undefined}
        aria-describedby={errorId}
        onChange={(e) => onChange(e.currentTarget.value)}
      />
    </label>
  );
}

function Secret({
  label,
  value,
  placeholder,
  shown,
  disabled,
  onChange,
  onShow,
  showTitle,
  hideTitle,
  field,
}: {
  label: string;
  value: string;
  placeholder: string;
  shown: boolean;
  disabled: boolean;
  onChange(v: string): void;
  onShow(): void;
  showTitle: string;
  hideTitle: string;
  field: string;
}) {
  return (
    <label className="settings-field">
      <span className="settings-field-label">{label}</span>
      <span className="settings-row">
        <input
          type={shown ? 'text' : 'password'}
          autoComplete="new-password"
          value={value}
          placeholder={placeholder}
          disabled={disabled}
          data-field={field}
          onChange={(e) => onChange(e.currentTarget.value)}
        />
        <button
          type="button"
          title={shown ? hideTitle : showTitle}
          aria-label={shown ? hideTitle : showTitle}
          onClick={onShow}
        >
          {shown ? 'Hide' : 'Show'}
        </button>
      </span>
    </label>
  );
}

export function OutputForm({
  ed,
  index,
  live,
}: {
  ed: EditorController;
  index: number;
  live: boolean;
}) {
  const st = useValue(ed.state);
  const cfg = useValue(broadcastCfgStore);
  const storeError = useValue(broadcastErrorStore);
  const connecting = useValue(isConnectingStore);
  const initialised = useValue(isInitializedStore);
  const presets = useValue(encoderPresets().store);
  const errorLine = useId();
  const w = st.working;
  if (!w) return null;
  const type = w.output_type;
  const d = live;
  const set = (p: Record<string, unknown>) => ed.edit(p);
  const enc = cfg.encoder;
  const codec = inferOutputCodec(w, enc.encoder_type || 'mp3');
  const bitrate = inferOutputBitrate(w, enc.bitrate_kbps || 128);
  const ownKey = presetKey(codec, bitrate);
  const offered = presets
    .filter((p) => acceptsCodec(type, p.codec))
    .map((p) => ({
      value: presetKey(p.codec, p.bitrate_kbps),
      label: presetLabel(p.codec, p.bitrate_kbps),
    }));
  if (!offered.some((o) => o.value === ownKey))
    offered.unshift({ value: ownKey, label: presetLabel(codec, bitrate) });
  const error = st.error ?? storeError;
  // A field is marked while the error shown is the refusal that named it.
  const errorOf = (f: OutputField) =>
    error !== null && st.refused?.error === error && st.refused.fields.includes(f)
      ? errorLine
      : undefined;
  const saving = st.savingIndex === index;

  const browse = async () => {
    ed.patch({ folderBusy: true });
    try {
      const path = await dialog.open({
        directory: true,
        multiple: false,
        title: 'Select Output Recording Directory',
      });
      if (typeof path === 'string' && path !== '') set({ output_dir: path });
    } catch (e) {
      console.error('Browse folder error:', e);
    } finally {
      ed.patch({ folderBusy: false });
    }
  };

  const server = type === 'icecast' || type === 'shoutcast';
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
  const srtHost = s(w.srt_host) || '127.0.0.1';
  const srtPort = typeof w.srt_port === 'number' ? w.srt_port : 9000;
  const pass = s(w.srt_passphrase);
  const recorder = type === 'file' || type === 'wav_recorder' || type === 'flac_recorder';

  return (
    <div className="output-form" data-testid={`output-form-${w.id}`}>
      {live && (
        <div className="output-form-notice">
          <strong>Output is Currently On Air</strong>
          <span className="muted">
            Settings and bitrates are locked while streaming. Stop broadcasting to make changes.
          </span>
          <button
            type="button"
            disabled={!initialised || connecting}
            onClick={() => void ed.toggleLive(w.id)}
          >
            Stop Output
          </button>
        </div>
      )}
      <Text
        label="Node Label"
        value={s(w.label)}
        placeholder="Output name…"
        disabled={d}
        onChange={(v) => set({ label: v })}
        testid="label"
      />
      {isStreamingKind(type) && (
        <div className="settings-field">
          <span className="settings-field-label">
            Encoder Preset (Codec + Bitrate) <span className="settings-chip">Shared pipeline</span>
          </span>
          <SelectMenu
            options={offered}
            value={ownKey}
            disabled={d}
            onChange={(k) => ed.choosePreset(k)}
          />
        </div>
      )}
      {type === 'local_device' && (
        <div className="settings-field">
          <span className="settings-field-label">Output Device</span>
          <span className="settings-row">
            <SelectMenu
              options={deviceOptions(st.devices)}
              value={s(w.device_name)}
              disabled={d}
              onChange={(v) => set({ device_name: v === '' ? undefined : v })}
            />
            <button
              type="button"
              disabled={st.devicesLoading || d}
              onClick={() => void ed.refreshDevices()}
            >
              Refresh
            </button>
          </span>
        </div>
      )}
      {server && (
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
            shown={st.showPassword}
            disabled={d}
            field="password"
            onChange={(v) => set({ password: v })}
            onShow={() => ed.patch({ showPassword: !st.showPassword })}
            showTitle="Show password"
            hideTitle="Hide password"
          />
          <div className="output-meta">
            <button
              type="button"
              className="output-meta-head"
              aria-expanded={st.metaExpanded}
              onClick={() => ed.patch({ metaExpanded: !st.metaExpanded })}
            >
              Station Metadata &amp; Directory{' '}
              <span className="settings-chip">{shout ? 'Required' : 'Optional'}</span>
              {!st.metaExpanded && metaSummary !== '' && (
                <span className="muted">• {metaSummary}</span>
              )}
            </button>
            {st.metaExpanded && (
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
                  {st.customGenre ? (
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
                          ed.patch({ customGenre: false });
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
                          ed.patch({ customGenre: true });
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
                    List this station in public web directories such as dir.example.org so listeners
                    can discover your stream online.
                  </span>
                </label>
              </div>
            )}
          </div>
        </fieldset>
      )}
      {recorder && (
        <fieldset className="output-form-section">
          <legend>Recording Destination</legend>
          <div className="settings-field">
            <span className="settings-field-label">
              Output Directory{' '}
              <span className="settings-chip">
                {s(w.output_dir) ? 'Custom destination' : 'Default: Working Directory'}
              </span>
            </span>
            <span className="settings-row">
              <input
                value={s(w.output_dir)}
                placeholder="Leave blank for app directory or browse..."
                disabled={d}
                data-field="output_dir"
                onChange={(e) => set({ output_dir: e.currentTarget.value })}
              />
              <button
                type="button"
                title={d ? 'Cannot change directory while recording' : 'Browse directory'}
                disabled={st.folderBusy || d}
                onClick={() => void browse()}
              >
                Browse
              </button>
              {s(w.output_dir) !== '' && !d && (
                <button
                  type="button"
                  title="Clear custom directory"
                  onClick={() => set({ output_dir: '' })}
                >
                  ✕
                </button>
              )}
            </span>
          </div>
          <Text
            label="Filename"
            value={s(w.file_path)}
            disabled={d}
            testid="file_path"
            placeholder={
              type === 'wav_recorder'
                ? 'recording.wav'
                : type === 'flac_recorder'
                  ? 'recording.flac'
                  : 'recording.mp3'
            }
            onChange={(v) => set({ file_path: v })}
          />
          <span className="settings-note">
            Tokens: {'{timestamp}'}, {'{date}'}, {'{time}'}. Existing files will not be overwritten.
          </span>
          {type === 'wav_recorder' && (
            <div className="settings-field">
              <span className="settings-field-label">Bit Depth</span>
              <SelectMenu
                options={[
                  { value: '16', label: '16-bit (CD quality)' },
                  { value: '32', label: '32-bit float (studio)' },
                ]}
                value={String(typeof w.wav_bit_depth === 'number' ? w.wav_bit_depth : 16)}
                disabled={d}
                onChange={(v) => set({ wav_bit_depth: int(v) })}
              />
            </div>
          )}
        </fieldset>
      )}
      {type === 'hls' && (
        <fieldset className="output-form-section">
          <legend>HLS Stream</legend>
          <div className="settings-field">
            <span className="settings-field-label">Output Directory</span>
            <span className="settings-row">
              <input
                value={s(w.output_dir)}
                placeholder="hls_output"
                disabled={d}
                data-field="output_dir"
                onChange={(e) => set({ output_dir: e.currentTarget.value })}
              />
              <button
                type="button"
                title="Browse directory"
                disabled={st.folderBusy || d}
                onClick={() => void browse()}
              >
                Browse
              </button>
            </span>
          </div>
          <Text
            label="Base URL"
            value={s(w.base_url)}
            placeholder="https://"
            disabled={d}
            onChange={(v) => set({ base_url: v })}
          />
          <Text
            label="Segment (s)"
            type="number"
            value={shownNum(w.segment_secs, 6)}
            disabled={d}
            testid="segment_secs"
            onChange={(v) => set({ segment_secs: int(v) })}
          />
          <Text
            label="Max Segments"
            type="number"
            value={shownNum(w.max_segments, 5)}
            disabled={d}
            onChange={(v) => set({ max_segments: int(v) })}
          />
          <Text
            label="Extension"
            value={s(w.file_extension) || 'mp3'}
            placeholder="mp3"
            disabled={d}
            onChange={(v) => set({ file_extension: v })}
          />
        </fieldset>
      )}
      {type === 'rtp' && (
        <fieldset className="output-form-section">
          <legend>RTP Transport Settings</legend>
          <Text
            label="Host"
            value={s(w.rtp_host) || '127.0.0.1'}
            disabled={d}
            testid="rtp_host"
            onChange={(v) => set({ rtp_host: v })}
          />
          <Text
            label="Port"
            type="number"
            value={shownNum(w.rtp_port, 5004)}
            disabled={d}
            testid="rtp_port"
            onChange={(v) => set({ rtp_port: int(v) })}
          />
          <div className="settings-field">
            <span className="settings-field-label">Payload Type</span>
            <SelectMenu
              options={[
                { value: '14', label: '14 — MPEG Audio (MP3)' },
                { value: '111', label: '111 — Opus (dynamic)' },
              ]}
              value={String(typeof w.rtp_payload_type === 'number' ? w.rtp_payload_type : 14)}
              disabled={d}
              onChange={(v) => set({ rtp_payload_type: int(v) })}
            />
          </div>
          <span className="muted">
            VLC MRL:{' '}
            <code>{`rtp://@${s(w.rtp_host) || '127.0.0.1'}:${typeof w.rtp_port === 'number' ? w.rtp_port : 5004}`}</code>{' '}
            Explicit IPv4 host required on macOS
          </span>
        </fieldset>
      )}
      {type === 'srt' && (
        <fieldset className="output-form-section">
          <legend>SRT Transport &amp; Security</legend>
          <div className="settings-field">
            <span className="settings-field-label">Connection Mode</span>
            <SelectMenu
              options={[
                {
                  value: 'listener',
                  label: 'Listener (Server — wait for players like VLC to connect)',
                },
                { value: 'caller', label: 'Caller (Client — dial into remote SRT server)' },
              ]}
              value={s(w.srt_mode) || 'listener'}
              disabled={d}
              onChange={(v) => set({ srt_mode: v })}
            />
          </div>
          <Text
            label={s(w.srt_mode) === 'caller' ? 'Remote Host' : 'Bind Address'}
            value={srtHost}
            placeholder="127.0.0.1"
            disabled={d}
            testid="srt_host"
            onChange={(v) => set({ srt_host: v })}
          />
          <Text
            label="Port"
            type="number"
            value={shownNum(w.srt_port, 9000)}
            disabled={d}
            testid="srt_port"
            onChange={(v) => set({ srt_port: int(v) })}
          />
          <Text
            label="Latency (ms)"
            type="number"
            value={shownNum(w.srt_latency_ms, 120)}
            disabled={d}
            onChange={(v) => set({ srt_latency_ms: int(v) })}
          />
          <Secret
            label="Passphrase"
            value={pass}
            placeholder="(none)"
            shown={st.showPassphrase}
            disabled={d}
            field="srt_passphrase"
            onChange={(v) => set({ srt_passphrase: v })}
            onShow={() => ed.patch({ showPassphrase: !st.showPassphrase })}
            showTitle="Show passphrase"
            hideTitle="Hide passphrase"
          />
          <span className="muted" data-testid="srt-mrl">
            VLC MRL:{' '}
            <code>
              {`srt://${srtHost}:${srtPort}`}
              {pass !== '' && `?passphrase=${st.showPassphrase ? pass : '•'.repeat(pass.length)}`}
            </code>{' '}
            {s(w.srt_mode) === 'caller' ? 'Remote receiver' : 'VLC connects as client'}
          </span>
        </fieldset>
      )}
      {error && (
        <div className="output-form-error" role="alert" id={errorLine}>
          <span>{error}</span>
          <button
            type="button"
            onClick={() => {
              ed.patch({ error: null });
              broadcastErrorStore.set(null);
            }}
          >
            Dismiss
          </button>
        </div>
      )}
      <div className="output-form-footer">
        <button
          type="button"
          className="danger"
          disabled={d}
          title={d ? 'Cannot delete output node while broadcasting' : 'Delete output node'}
          onClick={() => void ed.deleteOutput(index)}
        >
          Delete Output
        </button>
        <span className="spacer" />
        <button type="button" onClick={() => ed.closeRow()}>
          {d ? 'Close' : 'Cancel'}
        </button>
        {!d && (
          <button
            type="button"
            className="primary"
            disabled={saving}
            onClick={() => void ed.saveChanges(index)}
          >
            {saving ? 'Saving…' : 'Save Changes'}
          </button>
        )}
      </div>
    </div>
  );
}
