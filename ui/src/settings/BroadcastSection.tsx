import { settingsStore, updateSettings } from '../frame/state';
import { useValue } from '../frame/store';
import { BroadcastOutputsEditor } from './outputs/OutputsEditor';
import { Switch } from './Switch';

/** The sleep-prevention card, then the outputs editor. */
export function BroadcastSection() {
  const s = useValue(settingsStore);
  const on = s.preventSleepDuringBroadcast === true;
  return (
    <>
      <div className="settings-card sleep-card">
        <div className="settings-card-head">
          <div>
            <h3>
              Prevent System Sleep During Broadcast{' '}
              {on && <span className="settings-badge live">ACTIVE ON-AIR</span>}
            </h3>
            <p className="muted">
              Prevents macOS, Windows, and Linux from entering sleep, suspend, or standby while
              broadcasting
            </p>
          </div>
          <Switch
            on={on}
            label="Toggle system sleep prevention during broadcast"
            onToggle={() => updateSettings({ preventSleepDuringBroadcast: !on })}
          />
        </div>
      </div>
      <BroadcastOutputsEditor />
    </>
  );
}
