// The library's heading: its title, its counts and the search field.
import type { RefObject } from 'react';
import { countWords, durationWords } from './libraryModel';

export interface Stats {
  trackCount: number;
  totalDurationSecs: number;
}

export function LibraryHeader({
  stats,
  search,
  searchField,
  onSearch,
}: {
  stats: Stats | null;
  search: string;
  searchField: RefObject<HTMLInputElement | null>;
  onSearch(text: string): void;
}) {
  return (
    <header className="content-header">
      <div>
        <h1>Content Library</h1>
        {stats && (
          <p className="content-stats" data-testid="library-stats">
            <span>{countWords(stats.trackCount)} Assets</span>
            <span>{durationWords(stats.totalDurationSecs)} Duration</span>
          </p>
        )}
      </div>
      <div className="search-field">
        <input
          ref={searchField}
          type="text"
          value={search}
          placeholder="Search Library (Tracks, Artists, Tags)..."
          onChange={(e) => onSearch(e.target.value)}
        />
        {search !== '' && (
          <button
            type="button"
            className="icon-button"
            aria-label="Clear search"
            title="Clear search"
            onClick={() => onSearch('')}
          >
            ✕
          </button>
        )}
      </div>
    </header>
  );
}
