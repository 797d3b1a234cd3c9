// Every shared and studio control on one page, with test ids, for the browser tests.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { CoverArtImage } from '../frame/controls/CoverArtImage';
import { HorizontalLevelMeter } from '../frame/controls/HorizontalLevelMeter';
import { LevelMeter } from '../frame/controls/LevelMeter';
import { SelectMenu } from '../frame/controls/SelectMenu';
import { SortableList } from '../frame/controls/sortable';
import { SortableTrackRow, type SortableTrack } from '../frame/controls/SortableTrackRow';
import { VolumeSlider } from '../frame/controls/VolumeSlider';
import { BandFader } from '../live/controls/BandFader';
import { DialogFrame } from '../frame/controls/DialogFrame';
import { LevelSlider } from '../live/controls/LevelSlider';
import { RotaryKnob } from '../live/controls/RotaryKnob';
import { SegmentMeter } from '../live/controls/SegmentMeter';

export const galleryLog: { control: string; event: string; value?: unknown }[] = [];
const log = (control: string, event: string, value?: unknown) =>
  galleryLog.push({ control, event, value });

function Gallery() {
  const [level, setLevel] = useState(0.5);
  const [volume, setVolume] = useState(0.8);
  const [knob, setKnob] = useState(1000);
  const [linear, setLinear] = useState(5);
  const [band, setBand] = useState(0);
  const [slider, setSlider] = useState(1);
  const [select, setSelect] = useState('a');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [covers, setCovers] = useState<string[]>([]);
  const [rows, setRows] = useState<SortableTrack[]>(
    ['One', 'Two', 'Three'].map((t, i) => ({
      id: `r${i}`,
      title: t,
      artist: 'Artist',
      duration: 180 + i,
      url: `/x/${t}.mp3`,
    })),
  );
  const move = (from: number, to: number) =>
    setRows((r) => {
      const next = [...r];
      const [item] = next.splice(from, 1);
      next.splice(to, 0, item);
      return next;
    });
  const g = window as unknown as { __zorviGallery: unknown };
  g.__zorviGallery = { setLevel, setCovers, log: galleryLog };

  return (
    <div className="gallery" data-testid="gallery">
      <div data-testid="level-meter">
        <LevelMeter audioLevel={level} />
      </div>
      <div data-testid="hmeter">
        <HorizontalLevelMeter audioLevel={level} />
      </div>
      <div data-testid="segment-meter">
        <SegmentMeter audioLevel={level} />
      </div>
      <div data-testid="volume-slider">
        <VolumeSlider
          value={volume}
          label="MASTER"
          onChange={(v) => (setVolume(v), log('volume', 'change', v))}
        />
      </div>
      <div data-testid="rotary-knob">
        <RotaryKnob
          value={knob}
          min={20}
          max={20000}
          step={1}
          unit="Hz"
          label="Freq"
          logScale
          onChange={(v) => (setKnob(v), log('knob', 'change', v))}
          onInput={(v) => log('knob', 'input', v)}
        />
      </div>
      <div data-testid="rotary-knob-linear">
        <RotaryKnob
          value={linear}
          min={0}
          max={10}
          step={0.5}
          unit="dB"
          label="Gain"
          onChange={(v) => (setLinear(v), log('knob-linear', 'change', v))}
          onInput={(v) => log('knob-linear', 'input', v)}
        />
      </div>
      <div data-testid="band-fader">
        <BandFader value={band} onChange={(v) => (setBand(v), log('band', 'change', v))} />
      </div>
      <div data-testid="level-slider">
        <LevelSlider
          value={slider}
          label="Gain"
          onInput={(v) => (setSlider(v), log('slider', 'input', v))}
          onChange={(v) => log('slider', 'change', v)}
        />
      </div>
      <div data-testid="select-menu">
        <SelectMenu
          value={select}
          align="auto"
          options={[
            { value: 'a', label: 'Alpha' },
            { value: 'b', label: 'Beta' },
            { value: 'c', label: 'Gamma', disabled: true },
          ]}
          onChange={(v) => (setSelect(v), log('select', 'change', v))}
        />
      </div>
      <div data-testid="sortable">
        <SortableList ids={rows.map((r) => r.id)} onMove={move}>
          {rows.map((r, i) => (
            <SortableTrackRow
              key={r.id}
              track={r}
              index={i}
              count={rows.length}
              formatTime={(s) =>
                `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, '0')}`
              }
              onMoveUp={(k) => move(k, k - 1)}
              onMoveDown={(k) => move(k, k + 1)}
              onRemove={(k) => setRows((rs) => rs.filter((_, j) => j !== k))}
            />
          ))}
        </SortableList>
      </div>
      <div data-testid="covers">
        {covers.map((p) => (
          <CoverArtImage key={p} path={p} className="gallery-cover" />
        ))}
      </div>
      <button type="button" data-testid="open-dialog" onClick={() => setDialogOpen(true)}>
        Open dialog
      </button>
      <DialogFrame
        open={dialogOpen}
        title="Gallery dialog"
        testId="dialog-frame"
        onClose={() => (log('dialog', 'close'), setDialogOpen(false))}
      >
        <input data-testid="dialog-input" />
      </DialogFrame>
    </div>
  );
}

let shown = false;

export function showGallery(): void {
  if (shown) return;
  shown = true;
  const host = document.createElement('div');
  host.className = 'gallery-host';
  document.body.appendChild(host);
  createRoot(host).render(<Gallery />);
}
