// The output form's section for the file recorders: where and under which name they write.
import { SelectMenu } from '../../frame/controls/SelectMenu';
import { Text, int, s, type SectionProps } from './outputFields';

export function RecorderSection({
  w,
  locked: d,
  set,
  type,
  folderBusy,
  onBrowse,
}: SectionProps & { type: string; folderBusy: boolean; onBrowse(): void }) {
  return (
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
            disabled={folderBusy || d}
            onClick={onBrowse}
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
  );
}
