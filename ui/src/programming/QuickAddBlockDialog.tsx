import { useEffect, useRef, useState } from 'react';
import { DialogFrame } from '../frame/controls/DialogFrame';
import { openLibraryPicker } from '../live/LibraryPicker';
import { invoke } from '../shell';
import { normalisePrograms, type StationProgram } from './programs';
import {
  dateKey,
  isPast,
  localEnv,
  minuteOfDay,
  quickStart,
  validDuration,
  type AddDetail,
} from './schedule';
import { hhmm } from './timeline';

interface Track {
  id: number;
  path: string;
  title?: string;
  artist?: string | null;
  durationSecs?: number;
}
interface PlaylistRow {
  id: string;
  name: string;
}

export interface QuickAddProps {
  startMinute: number;
  endMinute: number;
  date: string;
  onAdd(d: AddDetail): void;
  onCancel(): void;
}

const lastPart = (p: string) => p.slice(p.lastIndexOf('/') + 1);
const trackName = (t: Track) => t.title || lastPart(t.path) || t.path;
const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function QuickAddBlockDialog({
  startMinute,
  endMinute,
  date,
  onAdd,
  onCancel,
}: QuickAddProps) {
  // Today and now are read once, at opening.
  const [opening] = useState(() => {
    const d = new Date();
    return { day: dateKey(d), minute: minuteOfDay(d) };
  });
  const initialStart =
    (date === '' || date === opening.day) && startMinute < opening.minute
      ? quickStart(opening.minute)
      : startMinute;
  const [kind, setKind] = useState<'file' | 'playlist' | 'live'>('file');
  const [label, setLabel] = useState('');
  const [path, setPath] = useState('');
  const [artist, setArtist] = useState('');
  const [fileId, setFileId] = useState<number | undefined>(undefined);
  const [playlistId, setPlaylistId] = useState('');
  const [programId, setProgramId] = useState('');
  const [color, setColor] = useState('');
  const [start, setStart] = useState(initialStart);
  const [duration, setDuration] = useState(String(Math.max(1, endMinute - startMinute)));
  const [day, setDay] = useState(date && date >= opening.day ? date : opening.day);
  const [interrupt, setInterrupt] = useState(false);
  const [search, setSearch] = useState('');
  const [tracks, setTracks] = useState<Track[]>([]);
  const [playlists, setPlaylists] = useState<PlaylistRow[]>([]);
  const [programs, setPrograms] = useState<StationProgram[]>([]);
  const [loading, setLoading] = useState(true);
  const searchSeq = useRef(0);

  useEffect(() => {
    let live = true;
    Promise.all([
      invoke('get_library_tracks', { filter: {} }),
      invoke('list_playlists'),
      invoke('list_programs').catch(() => []),
    ])
      .then(([t, p, g]) => {
        if (!live) return;
        setTracks(list<Track>(t));
        setPlaylists(list<PlaylistRow>(p));
        setPrograms(normalisePrograms(g));
      })
      .catch((e) => console.error('QuickAdd: failed to load library', e))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  const pickTrack = (t: {
    id?: number;
    path: string;
    title?: string;
    artist?: string | null;
    durationSecs?: number;
  }) => {
    setFileId(t.id);
    setPath(t.path);
    setArtist(t.artist ?? '');
    setLabel(t.title || lastPart(t.path) || t.path);
    if (typeof t.durationSecs === 'number' && t.durationSecs > 0)
      setDuration(String(Math.max(1, Math.round(t.durationSecs / 60))));
  };

  const pickProgram = (p: StationProgram) => {
    setProgramId(p.id);
    setLabel(p.title);
    setArtist(p.host_name ?? '');
    setColor(p.color ?? '');
    if (p.default_duration_mins) setDuration(String(p.default_duration_mins));
  };

  const choose = (k: 'file' | 'playlist' | 'live') => {
    setKind(k);
    setFileId(undefined);
    setPath('');
    setArtist('');
    setPlaylistId('');
    setProgramId('');
    setColor('');
    setSearch('');
    if (k !== 'live') setLabel('');
    else if (programs.length > 0) pickProgram(programs[0]);
    else setLabel('Live Broadcast');
  };

  const typed = (text: string) => {
    setSearch(text);
    const seq = ++searchSeq.current;
    const ask =
      text === ''
        ? invoke('get_library_tracks', { filter: {} })
        : invoke('search_library', { query: text });
    ask.then(
      (t) => seq === searchSeq.current && setTracks(list<Track>(t)),
      () => {},
    );
  };

  const browse = async () => {
    const entries = await openLibraryPicker();
    const first = entries[0];
    if (!first) return;
    const known = tracks.find((t) => t.path === first.path);
    pickTrack({ ...first, id: known?.id });
  };

  const q = search.toLowerCase();
  const shownTracks = search
    ? tracks.filter((t) => (t.title || t.path).toLowerCase().includes(q))
    : tracks;
  const past = isPast(day, start, opening.day, opening.minute);
  const dur = Number(duration);
  const canAdd = !past && label !== '' && validDuration(dur);

  const add = () => {
    const env = localEnv();
    const d: AddDetail = {
      type: kind,
      label,
      startMinute: start,
      durationMinutes: dur,
      date: day,
      timezone: env.timezone,
      tzOffsetMinutes: env.tzOffsetMinutes,
      interrupt,
      playMode: interrupt ? 'interrupt' : 'next',
    };
    if (path) d.path = path;
    if (fileId !== undefined) d.fileId = fileId;
    if (playlistId) d.playlistId = playlistId;
    if (artist) d.artist = artist;
    if (color) d.color = color;
    if (programId) d.programId = programId;
    onAdd(d);
  };

  return (
    <DialogFrame
      open
      title="Quick Add Block"
      maxWidth="520px"
      onClose={onCancel}
      testId="quick-add-dialog"
    >
      <div className="qa-body">
        <div className="qa-kinds" role="radiogroup" aria-label="Block type">
          {(
            [
              ['file', 'Audio File'],
              ['playlist', 'Playlist'],
              ['live', 'Live'],
            ] as const
          ).map(([k, l]) => (
            <button
              key={k}
              type="button"
              role="radio"
              aria-checked={kind === k}
              className={kind === k ? 'selected' : ''}
              onClick={() => choose(k)}
            >
              {l}
            </button>
          ))}
        </div>

        {kind === 'file' && (
          <div className="qa-section">
            <div className="qa-heading">Select Audio File</div>
            <input
              type="search"
              placeholder="Search tracks…"
              value={search}
              onChange={(e) => typed(e.target.value)}
            />
            <ul className="qa-tracks">
              {loading ? (
                <li className="muted">Loading library…</li>
              ) : shownTracks.length === 0 ? (
                <li className="muted">{search ? 'No matches' : 'Library empty'}</li>
              ) : (
                shownTracks.map((t) => (
                  <li key={t.id}>
                    <button
                      type="button"
                      className={t.path === path ? 'selected' : ''}
                      onClick={() => pickTrack(t)}
                    >
                      <span>{trackName(t)}</span>
                      {typeof t.durationSecs === 'number' && t.durationSecs > 0 && (
                        <span className="muted">
                          {Math.floor(t.durationSecs / 60)}:
                          {String(Math.floor(t.durationSecs % 60)).padStart(2, '0')}
                        </span>
                      )}
                    </button>
                  </li>
                ))
              )}
            </ul>
            <button type="button" onClick={() => void browse()}>
              Browse Library…
            </button>
            {label && <div className="qa-picked">{label}</div>}
          </div>
        )}

        {kind === 'playlist' && (
          <div className="qa-section">
            <div className="qa-heading">Select Playlist</div>
            {loading ? (
              <div className="muted">Loading playlists…</div>
            ) : playlists.length === 0 ? (
              <div className="muted">No playlists found</div>
            ) : (
              <select
                aria-label="Playlist"
                value={playlistId}
                onChange={(e) => {
                  const p = playlists.find((x) => x.id === e.target.value);
                  setPlaylistId(e.target.value);
                  setLabel(p?.name ?? '');
                }}
              >
                <option value="">— Select playlist —</option>
                {playlists.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
            )}
          </div>
        )}

        {kind === 'live' && (
          <div className="qa-section">
            {programs.length > 0 && (
              <label className="qa-field">
                Station Program / Show
                <select
                  value={programId || (label === 'Live Broadcast' ? '__custom' : '')}
                  onChange={(e) => {
                    if (e.target.value === '__custom') {
                      setProgramId('');
                      setColor('');
                      setLabel('Live Broadcast');
                      return;
                    }
                    const p = programs.find((x) => x.id === e.target.value);
                    if (p) pickProgram(p);
                  }}
                >
                  <option value="">— Select Program —</option>
                  {programs.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.title}
                      {p.host_name ? ` (Host: ${p.host_name})` : ''}
                    </option>
                  ))}
                  <option value="__custom">Custom / Ad-hoc Broadcast</option>
                </select>
              </label>
            )}
            <label className="qa-field">
              {programId ? 'Broadcast Title / Episode' : 'Session Label'}
              <input
                placeholder="Live session label…"
                value={label}
                onChange={(e) => setLabel(e.target.value)}
              />
            </label>
          </div>
        )}

        <div className="qa-common">
          <label className="qa-field">
            Date
            <input
              type="date"
              min={opening.day}
              value={day}
              onChange={(e) => setDay(e.target.value)}
            />
          </label>
          <label className="qa-field">
            Start
            <input
              type="time"
              value={hhmm(start)}
              onChange={(e) => {
                const [h, m] = e.target.value.split(':').map(Number);
                if (Number.isFinite(h) && Number.isFinite(m) && e.target.value.includes(':'))
                  setStart(h * 60 + m);
              }}
            />
          </label>
          <label className="qa-field">
            Duration
            <span className="qa-inline">
              <input
                type="number"
                min={1}
                max={1440}
                aria-label="Duration"
                value={duration}
                onChange={(e) => setDuration(e.target.value)}
              />
              min
            </span>
          </label>
        </div>
        <label className="qa-check">
          <input
            type="checkbox"
            checked={interrupt}
            onChange={(e) => setInterrupt(e.target.checked)}
          />
          Interrupt Playing Track
        </label>
        <p className="muted qa-explain">
          {interrupt
            ? 'Cuts / crossfades active track to start immediately at scheduled time.'
            : 'Play Next: Inserts at top of queue to start right after current track ends.'}
        </p>
        {past && (
          <p className="qa-warning">Cannot schedule in the past. Please select a future time.</p>
        )}
        <div className="dialog-actions">
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={!canAdd} onClick={add}>
            Add Block
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}
