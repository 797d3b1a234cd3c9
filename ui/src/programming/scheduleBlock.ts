// The schedule's block record, in a file of its own so the schedule rules and the timeline
// rules can both use it without importing each other.

export type BlockType = 'file' | 'playlist' | 'live' | string;

export interface ScheduleBlock {
  id: string;
  date: string;
  label: string;
  blockType: BlockType;
  startMinute: number;
  durationMinutes: number;
  locked: boolean;
  color?: string;
  path?: string;
  fileId?: number;
  playlistId?: string;
  artist?: string;
  timezone?: string;
  tzOffsetMinutes?: number;
  lastExecutedAt?: string | number | null;
  interrupt?: boolean;
  playMode?: string;
  recurring?: { frequency: string; until?: string };
  trigger?: { triggerType: string; scriptId?: string };
  condition?: { conditionType: string };
  programId?: string;
  [k: string]: unknown;
}
