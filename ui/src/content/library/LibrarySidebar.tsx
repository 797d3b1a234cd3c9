// The library's side panels: the categories, and the genres and tags that filter the table.
import type { Dispatch, SetStateAction } from 'react';
import type { LibraryCategory } from './libraryModel';

export function CategoryPanel({
  categories,
  selectedId,
  dropTarget,
  onSelect,
  onNew,
  onRename,
  onDelete,
}: {
  categories: LibraryCategory[];
  selectedId: string | null;
  /** The category files dragged over the window would go to. */
  dropTarget: string | null;
  onSelect(id: string | null): void;
  onNew(): void;
  onRename(c: LibraryCategory): void;
  onDelete(c: LibraryCategory): void;
}) {
  return (
    <div className="content-panel">
      <div className="content-panel-head">
        <h2>
          Library Categories <span className="content-count">{categories.length}</span>
        </h2>
        <button
          type="button"
          className="icon-button"
          title="New Category"
          aria-label="New Category"
          onClick={onNew}
        >
          ＋
        </button>
      </div>
      <ul className="category-list" data-testid="category-list">
        <li>
          <button
            type="button"
            className={`category-row${selectedId === null ? ' selected' : ''}`}
            aria-pressed={selectedId === null}
            onClick={() => onSelect(null)}
          >
            All Tracks
          </button>
        </li>
        {categories.map((c) => (
          <li key={c.id}>
            {/* The row's pick, rename and delete are side by side: a control inside another
                is hidden from assistive technology. */}
            <div
              className={`category-row${selectedId === c.id ? ' selected' : ''}${dropTarget === c.id ? ' drop-target' : ''}`}
              data-category-id={c.id}
            >
              <button
                type="button"
                className="category-pick"
                aria-pressed={selectedId === c.id}
                onClick={() => onSelect(c.id)}
              >
                <span className="category-name">{c.name}</span>
                {dropTarget === c.id && <span className="badge">Drop</span>}
              </button>
              <button
                type="button"
                className="icon-button"
                title="Rename category"
                aria-label="Rename category"
                onClick={() => {
                  onRename(c);
                }}
              >
                ✎
              </button>
              <button
                type="button"
                className="icon-button"
                title="Delete category"
                aria-label="Delete category"
                onClick={() => {
                  onDelete(c);
                }}
              >
                ✕
              </button>
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function TagPanel({
  genres,
  tags,
  tagFilter,
  onFilter,
}: {
  genres: string[];
  tags: string[];
  tagFilter: string;
  onFilter: Dispatch<SetStateAction<string>>;
}) {
  return (
    <div className="content-panel">
      <div className="content-panel-head">
        <h2>Tags &amp; Genres</h2>
      </div>
      <div className="chip-list" data-testid="tag-chips">
        {genres.length === 0 && tags.length === 0 && <p className="muted">No tags or genres</p>}
        {[
          ...genres.map((g) => ({ label: g, value: g })),
          ...tags.map((t) => ({ label: `#${t}`, value: t })),
        ].map((chip, i) => (
          <button
            type="button"
            key={`${i}:${chip.label}`}
            className={`chip${tagFilter === chip.value ? ' active' : ''}`}
            onClick={() => onFilter((f) => (f === chip.value ? '' : chip.value))}
          >
            {chip.label}
          </button>
        ))}
      </div>
    </div>
  );
}
