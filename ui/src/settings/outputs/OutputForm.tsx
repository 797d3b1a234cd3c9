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
import type { OutputField } from './validation';
import { RecorderSection } from './RecorderSection';
import { ServerSection } from './ServerSection';
import { HlsSection, RtpSection, SrtSection } from './StreamSections';
import { Text, s } from './outputFields';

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
        <ServerSection
          w={w}
          locked={d}
          set={set}
          type={type}
          codec={codec}
          errorOf={errorOf}
          showPassword={st.showPassword}
          metaExpanded={st.metaExpanded}
          customGenre={st.customGenre}
          patch={(p) => ed.patch(p)}
        />
      )}
      {recorder && (
        <RecorderSection
          w={w}
          locked={d}
          set={set}
          type={type}
          folderBusy={st.folderBusy}
          onBrowse={() => void browse()}
        />
      )}
      {type === 'hls' && (
        <HlsSection
          w={w}
          locked={d}
          set={set}
          folderBusy={st.folderBusy}
          onBrowse={() => void browse()}
        />
      )}
      {type === 'rtp' && <RtpSection w={w} locked={d} set={set} />}
      {type === 'srt' && (
        <SrtSection
          w={w}
          locked={d}
          set={set}
          showPassphrase={st.showPassphrase}
          onShowPassphrase={() => ed.patch({ showPassphrase: !st.showPassphrase })}
        />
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
