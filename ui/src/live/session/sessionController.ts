// The programme session and the segment timer of the Live workspace: memory only, a reload
// forgets both.
import { valueStore, type ValueStore } from '../../frame/store';
import { failureMessage } from '../../frame/commandFailure';
import {
  detectScheduledShow,
  elapsedSince,
  localDate,
  recordingArgs,
  timerDuration,
  type ProgramRecord,
} from './timekeeping';

export const CONCLUDE_QUESTION =
  'Are you sure you want to conclude the current program show session? Transmission will continue uninterrupted.';
export const EXPIRED_SHOWN_MS = 1200;

export interface TimekeepingDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  ask(question: string): Promise<boolean>;
  log: { error(...a: unknown[]): void };
}

export interface TimerState {
  duration: number;
  start: number | null;
  remaining: number;
  dialogOpen: boolean;
  minutes: string;
  seconds: string;
}

export interface SessionRecord {
  program_id: string;
  title: string;
  host_name: string | null;
  category: string | null;
  color: string | null;
  artwork_url: string | null;
  subtitle: string;
  started_at: string;
}

export interface SessionState {
  dialogOpen: boolean;
  active: boolean;
  recording: boolean;
  record: SessionRecord | null;
  elapsed: number;
  programs: ProgramRecord[];
  selectedId: string | null;
  detected: { program: ProgramRecord; block: Record<string, unknown> } | null;
  topic: string;
  recordSwitch: boolean;
  switchFrom: string | null;
  message: string;
  /** A failed recording start, shown in the session bar. */
  barError: string | null;
}

const initialTimer = (): TimerState => ({
  duration: 0,
  start: null,
  remaining: 0,
  dialogOpen: false,
  minutes: '',
  seconds: '',
});

const initialSession = (): SessionState => ({
  dialogOpen: false,
  active: false,
  recording: false,
  record: null,
  elapsed: 0,
  programs: [],
  selectedId: null,
  detected: null,
  topic: '',
  recordSwitch: false,
  switchFrom: null,
  message: '',
  barError: null,
});

export class Timekeeping {
  readonly timer: ValueStore<TimerState> = valueStore(initialTimer());
  readonly session: ValueStore<SessionState> = valueStore(initialSession());
  private turn = 0;
  private expiry: unknown = null;
  private elapsedTimer: unknown = null;

  constructor(private readonly deps: TimekeepingDeps) {}

  // ---- segment timer -------------------------------------------------------------------

  private patchTimer(p: Partial<TimerState>): void {
    this.timer.set({ ...this.timer.get(), ...p });
  }

  get running(): boolean {
    return this.timer.get().duration > 0;
  }

  setFields(minutes: string, seconds: string): void {
    this.patchTimer({ minutes, seconds });
  }

  setTimer(): void {
    const duration = timerDuration(this.timer.get().minutes, this.timer.get().seconds);
    this.turn++;
    if (duration > 0) {
      this.patchTimer({
        duration,
        start: this.deps.now(),
        remaining: duration * 1000,
        dialogOpen: false,
      });
    } else {
      this.patchTimer({ duration: 0, start: null, remaining: 0, dialogOpen: false });
    }
  }

  resetTimer(): void {
    this.turn++;
    this.timer.set(initialTimer());
  }

  openTimerDialog(): void {
    this.patchTimer({ dialogOpen: true, minutes: '', seconds: '' });
  }

  closeTimerDialog(): void {
    if (this.timer.get().dialogOpen) this.patchTimer({ dialogOpen: false });
  }

  /** The "TIMER" button. */
  timerButton(): void {
    if (this.running) this.resetTimer();
    else this.openTimerDialog();
  }

  /** "zorvi:toggle-timer". */
  toggleTimer(): void {
    if (this.running) this.resetTimer();
    else if (this.timer.get().dialogOpen) this.closeTimerDialog();
    else this.openTimerDialog();
  }

  /** The workspace's 100 ms tick. */
  tick(): void {
    const t = this.timer.get();
    if (t.start === null) return;
    const remaining = Math.max(0, t.duration * 1000 - (this.deps.now() - t.start));
    if (remaining > 0) {
      if (remaining !== t.remaining) this.patchTimer({ remaining });
      return;
    }
    this.patchTimer({ remaining: 0, start: null });
    const turn = this.turn;
    this.expiry = this.deps.setTimeout(() => {
      this.expiry = null;
      if (turn === this.turn) this.patchTimer({ duration: 0, minutes: '', seconds: '' });
    }, EXPIRED_SHOWN_MS);
  }

  // ---- programme session ---------------------------------------------------------------

  private patch(p: Partial<SessionState>): void {
    this.session.set({ ...this.session.get(), ...p });
  }

  /** The listed programme chosen, else the detected show's, else the first. */
  selected(): ProgramRecord | null {
    const s = this.session.get();
    return (
      s.programs.find((p) => p.id === s.selectedId) ?? s.detected?.program ?? s.programs[0] ?? null
    );
  }

  /** A change to another programme takes its recording default. */
  private followSelection(): void {
    const p = this.selected();
    const s = this.session.get();
    if (p && p.id !== s.switchFrom) this.patch({ recordSwitch: !!p.auto_record, switchFrom: p.id });
  }

  async openSession(): Promise<void> {
    if (this.session.get().active) {
      this.patch({ dialogOpen: true, message: '' });
      return;
    }
    // The last opening's detection is of another time: shown until the reads answer, it would
    // announce a show that is no longer scheduled.
    this.patch({ dialogOpen: true, message: '', detected: null });
    let programs: ProgramRecord[] = [];
    try {
      const listed = await this.deps.invoke('list_programs');
      programs = Array.isArray(listed) ? (listed as ProgramRecord[]) : [];
    } catch (e) {
      this.patch({ message: failureMessage(e) || 'Failed to load station programs', programs: [] });
      return;
    }
    const now = new Date(this.deps.now());
    const today = localDate(now);
    let detected: SessionState['detected'] = null;
    try {
      const blocks = await this.deps.invoke('list_schedule_blocks', {
        startDate: today,
        endDate: today,
      });
      detected = detectScheduledShow(
        blocks,
        programs,
        today,
        now.getHours() * 60 + now.getMinutes(),
      );
    } catch (e) {
      this.deps.log.error('Could not check schedule for active program:', e);
    }
    let selectedId = this.session.get().selectedId;
    if (!programs.some((p) => p.id === selectedId)) selectedId = null;
    if (selectedId === null && detected) selectedId = detected.program.id;
    if (selectedId === null && programs.length > 0) selectedId = programs[0].id;
    this.patch({ programs, detected, selectedId });
    this.followSelection();
  }

  closeSession(): void {
    this.patch({ dialogOpen: false });
  }

  select(id: string): void {
    this.patch({ selectedId: id });
    this.followSelection();
  }

  setTopic(topic: string): void {
    this.patch({ topic });
  }

  setRecordSwitch(on: boolean): void {
    this.patch({ recordSwitch: on });
  }

  async start(): Promise<void> {
    const p = this.selected();
    if (!p) {
      this.patch({ message: 'Please select a program first.' });
      return;
    }
    const s = this.session.get();
    const startedAt = new Date(this.deps.now()).toISOString();
    this.patch({
      active: true,
      recording: false,
      dialogOpen: false,
      barError: null,
      record: {
        program_id: p.id,
        title: p.title,
        host_name: p.host_name ?? null,
        category: p.category ?? null,
        color: p.color ?? null,
        artwork_url: p.artwork_url ?? null,
        subtitle: s.topic.trim(),
        started_at: startedAt,
      },
      elapsed: 0,
    });
    this.startElapsed();
    if (!s.recordSwitch) return;
    try {
      await this.deps.invoke('start_program_recording', recordingArgs(p, s.topic));
      if (this.session.get().active) this.patch({ recording: true });
    } catch (e) {
      this.deps.log.error('Program session recording error:', e);
      if (this.session.get().active) this.patch({ barError: failureMessage(e) });
    }
  }

  private startElapsed(): void {
    this.stopElapsed();
    const step = () => {
      const r = this.session.get().record;
      if (!r) return;
      const elapsed = elapsedSince(r.started_at, this.deps.now());
      if (elapsed !== this.session.get().elapsed) this.patch({ elapsed });
      this.elapsedTimer = this.deps.setTimeout(step, 1000);
    };
    step();
  }

  private stopElapsed(): void {
    if (this.elapsedTimer !== null) this.deps.clearTimeout(this.elapsedTimer);
    this.elapsedTimer = null;
  }

  async conclude(): Promise<void> {
    if (!(await this.deps.ask(CONCLUDE_QUESTION))) return;
    try {
      await this.deps.invoke('stop_program_recording');
    } catch (e) {
      this.deps.log.error('Stop program recording error:', e);
    }
    this.stopElapsed();
    this.patch({
      active: false,
      recording: false,
      record: null,
      elapsed: 0,
      dialogOpen: false,
      barError: null,
    });
  }

  destroy(): void {
    this.stopElapsed();
    if (this.expiry !== null) this.deps.clearTimeout(this.expiry);
  }
}
