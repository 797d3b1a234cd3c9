// What the library browser asks of the operator (a track's new place, a folder to scan) and of
// the studio (a track's removal). A file dialog that fails to open answers as if cancelled.
import { failureMessage } from '../../frame/commandFailure';
import { dialog, invoke } from '../../shell';
import type { LibraryTrack } from './libraryModel';

/** Where a missing track's file is now, as the operator points at it; null when cancelled. */
export async function askNewPath(t: LibraryTrack): Promise<string | null> {
  const dot = t.path.lastIndexOf('.');
  const ext = dot >= 0 && !t.path.slice(dot).includes('/') ? t.path.slice(dot + 1) : 'mp3';
  const answer = await dialog
    .open({
      multiple: false,
      title: `Locate file for "${t.title}"`,
      filters: [
        {
          name: 'Audio Files',
          extensions: [ext, 'mp3', 'flac', 'wav', 'm4a', 'aac', 'ogg', 'opus', 'aiff'],
        },
      ],
    })
    .catch(() => null);
  return (Array.isArray(answer) ? answer[0] : answer) || null;
}

/** The folder an empty library is to be filled from; null when cancelled. */
export async function askMusicFolder(): Promise<string | null> {
  const folder = await dialog
    .open({ directory: true, multiple: false, title: 'Select Music Folder to Scan' })
    .catch(() => null);
  return (Array.isArray(folder) ? folder[0] : folder) || null;
}

/** Takes a track out of the library (its file stays); a failure is shown through `fail`. */
export async function deleteFromLibrary(
  t: LibraryTrack,
  fail: (text: string) => void,
): Promise<boolean> {
  try {
    await invoke('delete_track_from_library', { path: t.path });
    return true;
  } catch (e) {
    console.warn('Failed to delete track:', e);
    fail(failureMessage(e));
    return false;
  }
}
