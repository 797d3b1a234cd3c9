import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONCLUDE_QUESTION, Timekeeping } from '../src/live/session/sessionController';
import {
  clampTyped,
  clockDate,
  detectScheduledShow,
  formatCountdown,
  formatElapsed,
  handAngles,
  recordingArgs,
  segmentArc,
  stepField,
  timerDuration,
} from '../src/live/session/timekeeping';
import { FakePort, settle } from './fakePort';

describe('segment timer and clock rules', () => {
  it.each([
    ['60', '59', 3600],
    ['0', '0', 0],
    ['', '', 0],
    ['x', '30', 30],
    ['2', '5', 125],
    ['99', '99', 3600],
    ['-3', '10', 10],
  ])('minutes %j and seconds %j give %i s', (m, s, secs) => {
    expect(timerDuration(m, s)).toBe(secs);
  });

  it('replaces typed values above the top and steps within the range', () => {
    expect(clampTyped('75', 60)).toBe('60');
    expect(clampTyped('60', 60)).toBe('60');
    expect(clampTyped('7', 59)).toBe('7');
    expect(stepField('', 1, 60)).toBe('1');
    expect(stepField('60', 1, 60)).toBe('60');
    expect(stepField('0', -1, 59)).toBe('0');
    expect(stepField('zz', -1, 59)).toBe('0');
  });

  it.each([
    [3725, '01:02:05'],
    [125, '02:05'],
    [3600, '01:00:00'],
    [0, '00:00'],
    [-4, '00:00'],
  ])('elapsed %i s reads %s', (s, text) => expect(formatElapsed(s)).toBe(text));

  it.each([
    [125_000, '02:05'],
    [3_600_000, '60:00'],
    [999, '00:00'],
    [59_999, '00:59'],
  ])('a countdown of %i ms reads %s', (ms, text) => expect(formatCountdown(ms)).toBe(text));

  it('writes the date in United States English and turns the hands clockwise from twelve', () => {
    const d = new Date(2026, 11, 14, 15, 30, 45);
    expect(clockDate(d)).toBe('Mon, Dec 14');
    const a = handAngles(d);
    expect(a.hour).toBeCloseTo(105, 9);
    expect(a.minute).toBeCloseTo(184.5, 9);
    expect(a.second).toBeCloseTo(270, 9);
  });

  it('draws the segment arc only from 300 s and while time remains, the long way past 180°', () => {
    const start = new Date(2026, 0, 1, 10, 0, 0).getTime();
    const now = new Date(start);
    expect(segmentArc(299, start, 299_000, now)).toBeNull();
    expect(segmentArc(300, start, 300_000, now)).toEqual({ from: 0, to: 30, largeArc: false });
    expect(segmentArc(300, start, 0, now)).toBeNull();
    expect(segmentArc(300, null, 300_000, now)).toBeNull();
    expect(segmentArc(2400, start, 2_400_000, now)).toEqual({ from: 0, to: 240, largeArc: true });
    // From the minute hand where it stands now, not where the segment began.
    const later = new Date(start + 10 * 60_000);
    expect(segmentArc(1200, start, 600_000, later)).toEqual({ from: 60, to: 120, largeArc: false });
  });
});

describe('scheduled show detection', () => {
  const programs = [
    { id: 'p1', title: 'Morning Show', host_name: 'Host One', auto_record: true },
    { id: 'p2', title: 'Late' },
  ];
  const block = { date: '2026-12-14', startMinute: 540, durationMinutes: 60, programId: 'p1' };

  it.each([
    ['09:59 inside', [block], 599, 'p1'],
    ['10:00 past the end', [block], 600, null],
    ['08:59 before', [block], 539, null],
    ['another day', [{ ...block, date: '2026-12-15' }], 560, null],
    [
      'snake_case keys',
      [{ date: '2026-12-14', start_minute: 540, duration_minutes: 60, program_id: 'p2' }],
      560,
      'p2',
    ],
    ['an unlisted programme', [{ ...block, programId: 'gone' }], 560, null],
    ['not a list', { block }, 560, null],
  ])('%s', (_name, blocks, minute, id) => {
    expect(detectScheduledShow(blocks, programs, '2026-12-14', minute)?.program.id ?? null).toBe(
      id,
    );
  });

  it('sends the host and artwork as null when absent and the topic trimmed or null', () => {
    expect(recordingArgs(programs[0], '  Guest  ')).toEqual({
      programId: 'p1',
      title: 'Morning Show',
      hostName: 'Host One',
      subtitle: 'Guest',
      artworkUrl: null,
    });
    expect(recordingArgs(programs[1], '   ')).toEqual({
      programId: 'p2',
      title: 'Late',
      hostName: null,
      subtitle: null,
      artworkUrl: null,
    });
  });
});

describe('Timekeeping', () => {
  let now = 0;
  let port: FakePort;
  let answer = true;
  const make = () =>
    new Timekeeping({
      invoke: port.invoke,
      now: () => now,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      ask: async (q) => {
        expect(q).toBe(CONCLUDE_QUESTION);
        return answer;
      },
      log: { error: () => {} },
    });
  beforeEach(() => {
    vi.useFakeTimers();
    now = new Date(2026, 11, 14, 9, 59, 30).getTime();
    port = new FakePort();
    answer = true;
  });
  afterEach(() => vi.useRealTimers());

  it('counts down, shows 00:00 for 1200 ms, then has no timer; a new timer survives the old expiry', () => {
    const t = make();
    t.setFields('0', '2');
    t.setTimer();
    expect(t.timer.get()).toMatchObject({ duration: 2, remaining: 2000, dialogOpen: false });
    now += 1500;
    t.tick();
    expect(t.timer.get().remaining).toBe(500);
    now += 600;
    t.tick();
    expect(t.timer.get()).toMatchObject({ duration: 2, start: null, remaining: 0 });
    expect(t.running).toBe(true);
    vi.advanceTimersByTime(1199);
    expect(t.timer.get().duration).toBe(2);
    vi.advanceTimersByTime(1);
    expect(t.timer.get()).toMatchObject({ duration: 0, minutes: '', seconds: '' });

    t.setFields('0', '1');
    t.setTimer();
    now += 1000;
    t.tick();
    t.setFields('1', '0');
    t.setTimer();
    vi.advanceTimersByTime(1200);
    expect(t.timer.get().duration).toBe(60);
  });

  it('toggle resets a running timer, else opens and closes the dialog; the button opens with empty fields', () => {
    const t = make();
    t.toggleTimer();
    expect(t.timer.get().dialogOpen).toBe(true);
    t.toggleTimer();
    expect(t.timer.get().dialogOpen).toBe(false);
    t.setFields('5', '');
    t.setTimer();
    t.toggleTimer();
    expect(t.timer.get()).toMatchObject({ duration: 0, dialogOpen: false });
    t.setFields('3', '3');
    t.timerButton();
    expect(t.timer.get()).toMatchObject({ dialogOpen: true, minutes: '', seconds: '' });
    t.setFields('0', '0');
    t.setTimer();
    expect(t.running).toBe(false);
  });

  it('selects the scheduled show once and keeps the selection when reopened past its end', async () => {
    port
      .result('list_programs', () => [
        { id: 'late', title: 'Late', auto_record: false },
        { id: 'morning', title: 'Morning Show', host_name: 'Host One', auto_record: true },
      ])
      .result('list_schedule_blocks', () => [
        { date: '2026-12-14', startMinute: 540, durationMinutes: 60, programId: 'morning' },
      ]);
    const t = make();
    await t.openSession();
    expect(port.sent('list_schedule_blocks')).toEqual([
      { startDate: '2026-12-14', endDate: '2026-12-14' },
    ]);
    expect(t.session.get()).toMatchObject({ selectedId: 'morning', recordSwitch: true });
    expect(t.session.get().detected?.program.id).toBe('morning');
    t.select('late');
    expect(t.session.get().recordSwitch).toBe(false);
    t.closeSession();
    now = new Date(2026, 11, 14, 10, 0, 0).getTime();
    port.hold('list_programs');
    const reopened = t.openSession();
    // Before the reads answer, the dialog shows no detection of the hour that has passed.
    expect(t.session.get()).toMatchObject({ dialogOpen: true, detected: null });
    port.release('list_programs');
    port.answer('list_programs', [
      { id: 'late', title: 'Late', auto_record: false },
      { id: 'morning', title: 'Morning Show' },
    ]);
    await reopened;
    expect(t.session.get()).toMatchObject({ selectedId: 'late', detected: null });
  });

  it('shows a failed recording start in the bar and still stops at the close', async () => {
    port.result('list_programs', () => [{ id: 'p', title: 'Morning Show', auto_record: true }]);
    const t = make();
    await t.openSession();
    t.setTopic('  Guest  ');
    port.failNext('start_program_recording', { message: 'Failed to send StartProgram: x' });
    await t.start();
    expect(t.session.get()).toMatchObject({
      active: true,
      recording: false,
      barError: 'Failed to send StartProgram: x',
    });
    expect(t.session.get().record).toMatchObject({ subtitle: 'Guest', title: 'Morning Show' });
    now += 2500;
    vi.advanceTimersByTime(1000);
    expect(t.session.get().elapsed).toBe(2);
    answer = false;
    await t.conclude();
    expect(port.names()).not.toContain('stop_program_recording');
    answer = true;
    await t.conclude();
    await settle();
    expect(port.sent('stop_program_recording')).toHaveLength(1);
    expect(t.session.get()).toMatchObject({ active: false, elapsed: 0, record: null });
  });

  it('a session without recording sends no start but its conclusion still sends the stop', async () => {
    port.result('list_programs', () => [{ id: 'p', title: 'Talk', auto_record: false }]);
    const t = make();
    await t.openSession();
    await t.start();
    expect(port.names()).not.toContain('start_program_recording');
    await t.conclude();
    expect(port.names()).toContain('stop_program_recording');
  });

  it('names a failed programme list and refuses to start without a programme', async () => {
    port.failNext('list_programs', 'database locked');
    const t = make();
    await t.openSession();
    expect(t.session.get().message).toBe('database locked');
    await t.start();
    expect(t.session.get()).toMatchObject({
      message: 'Please select a program first.',
      active: false,
    });
  });
});
