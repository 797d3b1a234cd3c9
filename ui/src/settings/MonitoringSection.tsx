import { useEffect, useRef, useState } from 'react';
import { invoke } from '../shell';
import { SelectMenu } from '../frame/controls/SelectMenu';
import { errorText } from '../frame/broadcast';

interface Device {
  id: string;
  name: string;
  kind?: string;
}

const FEEDBACK_MS = 2000;

function Column({
  title,
  text,
  devices,
  command,
  success,
}: {
  title: string;
  text: string;
  devices: Device[];
  command: 'set_mon_device' | 'select_pfl_device';
  success: string;
}) {
  const [chosen, setChosen] = useState('');
  const [feedback, setFeedback] = useState('');
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const set = async () => {
    if (chosen === '') return;
    try {
      await invoke(command, { deviceId: chosen });
      setFeedback(success);
      // Clears whatever shows by then, a later failure text included.
      window.setTimeout(() => alive.current && setFeedback(''), FEEDBACK_MS);
    } catch (e) {
      setFeedback(`✗ ${errorText(e)}`);
    }
  };
  return (
    <div className="monitoring-column" data-testid={command}>
      <h4>{title}</h4>
      <p className="muted">{text}</p>
      {feedback && <p className="monitoring-feedback">{feedback}</p>}
      <div className="settings-row">
        <SelectMenu
          placeholder="Select device"
          options={devices.map((d) => ({ value: d.id, label: d.name }))}
          value={chosen}
          onChange={setChosen}
        />
        <button type="button" onClick={() => void set()}>
          Set Output
        </button>
      </div>
    </div>
  );
}

export function MonitoringSection() {
  const [devices, setDevices] = useState<Device[]>([]);
  const [loading, setLoading] = useState(false);
  const load = async () => {
    setLoading(true);
    try {
      const list = await invoke<unknown>('list_audio_devices');
      if (Array.isArray(list)) setDevices(list.filter((d: Device) => d?.kind === 'Output'));
    } catch (e) {
      console.error('Failed to load audio devices:', e);
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => void load(), []);
  return (
    <div className="settings-card">
      <div className="settings-card-head">
        <div>
          <h3>Studio Monitoring Outputs</h3>
          <p className="muted">Main speakers and pre-fade cue listening destinations</p>
        </div>
        <button
          type="button"
          title="Rescan audio devices"
          disabled={loading}
          onClick={() => void load()}
        >
          {loading ? 'Scanning...' : 'Rescan Devices'}
        </button>
      </div>
      <div className="monitoring-columns">
        <Column
          title="Monitor Output (MON)"
          text="Main studio monitoring speakers/headphones"
          devices={devices}
          command="set_mon_device"
          success="✓ MON device set"
        />
        <Column
          title="Cue Output (PFL)"
          text="Independent cue/preview output"
          devices={devices}
          command="select_pfl_device"
          success="✓ PFL device set"
        />
      </div>
    </div>
  );
}
