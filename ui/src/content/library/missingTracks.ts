// The library tracks whose files are missing from disk.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../shell';

/** The missing files' paths, and the check that reads them again. */
export function useMissingTracks(initialized: boolean) {
  const [missing, setMissing] = useState<Set<string>>(new Set());
  const checkMissing = useCallback(() => {
    invoke<unknown>('get_missing_library_tracks').then(
      (m) =>
        setMissing(
          new Set(Array.isArray(m) ? m.filter((x): x is string => typeof x === 'string') : []),
        ),
      (e) => console.error('Failed to check missing tracks:', e),
    );
  }, []);

  // Reading every file is slow on a large library: only at opening and after changes of files.
  useEffect(() => {
    if (initialized) checkMissing();
  }, [initialized, checkMissing]);
  return { missing, checkMissing };
}
