// The output form's sections for HLS, RTP and SRT streams.
import { SelectMenu } from '../../frame/controls/SelectMenu';
import { Secret, Text, int, s, shownNum, type SectionProps } from './outputFields';

export function HlsSection({
  w,
  locked: d,
  set,
  folderBusy,
  onBrowse,
}: SectionProps & { folderBusy: boolean; onBrowse(): void }) {
  return (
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
            disabled={folderBusy || d}
            onClick={onBrowse}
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
  );
}

export function RtpSection({ w, locked: d, set }: SectionProps) {
  return (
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
  );
}

export function SrtSection({
  w,
  locked: d,
  set,
  showPassphrase,
  onShowPassphrase,
}: SectionProps & { showPassphrase: boolean; onShowPassphrase(): void }) {
  const srtHost = s(w.srt_host) || '127.0.0.1';
  const srtPort = typeof w.srt_port === 'number' ? w.srt_port : 9000;
  const pass = s(w.srt_passphrase);
  return (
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
        shown={showPassphrase}
        disabled={d}
        field="srt_passphrase"
        onChange={(v) => set({ srt_passphrase: v })}
        onShow={onShowPassphrase}
        showTitle="Show passphrase"
        hideTitle="Hide passphrase"
      />
      <span className="muted" data-testid="srt-mrl">
        VLC MRL:{' '}
        <code>
          {`srt://${srtHost}:${srtPort}`}
          {pass !== '' && `?passphrase=${showPassphrase ? pass : '•'.repeat(pass.length)}`}
        </code>{' '}
        {s(w.srt_mode) === 'caller' ? 'Remote receiver' : 'VLC connects as client'}
      </span>
    </fieldset>
  );
}
