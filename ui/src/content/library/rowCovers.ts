// The covers of the library rows on screen.
import { useCallback, useEffect, useState, type RefObject } from 'react';
import { coverArtCache } from '../../frame/controls/coverArt';
import { CoverWatch } from '../../frame/controls/coverArtCache';
import { afterFrame } from '../../frame/frames';
import type { LibraryPager } from './libraryPager';

/** Rows beyond the view whose covers are asked for too: the list draws as many. */
const COVER_OVERSCAN = 8;

/** `coverVersion` changes when covers landed; `watchCovers` asks for the covers of the rows in
 *  `range` after the next frame. `version` is the table's: a new page of rows is watched too. */
export function useRowCovers(
  pager: LibraryPager,
  range: RefObject<{ first: number; last: number }>,
  version: number,
) {
  // Covers of the rows drawn are asked for after the frame that shows the rows, from here and
  // not from each row, so drawing rows sends nothing and mounts no effect per row. Covers that
  // land draw the rows again, once a frame.
  const [coverVersion, coversLanded] = useState(0);
  const [covers] = useState(() => {
    const c = {
      after: null as (() => void) | null,
      landed: null as number | null,
      watch: new CoverWatch(coverArtCache, () => {
        c.landed ??= requestAnimationFrame(() => {
          c.landed = null;
          coversLanded((n) => n + 1);
        });
      }),
    };
    return c;
  });
  const watchCovers = useCallback(() => {
    covers.after ??= afterFrame(() => {
      covers.after = null;
      const { first, last } = range.current;
      const paths: string[] = [];
      for (let i = Math.max(0, first - COVER_OVERSCAN); i <= last + COVER_OVERSCAN; i++) {
        const t = pager.rowAt(i);
        if (t) paths.push(t.path);
      }
      covers.watch.show(paths);
    });
  }, [covers, pager]);
  useEffect(() => {
    watchCovers();
  }, [version, watchCovers]);
  useEffect(
    () => () => {
      covers.after?.();
      covers.after = null;
      if (covers.landed !== null) cancelAnimationFrame(covers.landed);
      covers.landed = null;
      covers.watch.show([]);
    },
    [covers],
  );
  return { coverVersion, watchCovers };
}
