// The page's own file chooser, used when the studio runs in a browser and has no native
// dialog to offer. It lists folders through the studio, which checks every path.
import { useEffect, useState } from 'react';
import type { DirListing, OpenDialogOptions } from '../shell';
import { showModal } from './modals';

export function matchesFilters(name: string, options: OpenDialogOptions): boolean {
  const filters = options.filters ?? [];
  if (filters.length === 0) return true;
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  return filters.some((f) => f.extensions.some((e) => e === '*' || e.toLowerCase() === ext));
}

export function joinPath(dir: string, name: string): string {
  return dir.endsWith('/') ? dir + name : `${dir}/${name}`;
}

function Chooser({
  startDir,
  options,
  listDir,
  done,
}: {
  startDir: string;
  options: OpenDialogOptions;
  listDir(path: string): Promise<DirListing>;
  done(result: string | string[] | null): void;
}) {
  const [path, setPath] = useState(startDir);
  const [typed, setTyped] = useState(startDir);
  const [listing, setListing] = useState<DirListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [picked, setPicked] = useState<string[]>([]);

  useEffect(() => {
    let live = true;
    setError(null);
    listDir(path).then(
      (l) => {
        if (!live) return;
        setListing(l);
        setTyped(l.path);
        setPicked([]);
      },
      (e) => live && setError(String(e)),
    );
    return () => {
      live = false;
    };
  }, [path]);

  const dirs = listing?.entries.filter((e) => e.dir) ?? [];
  const files = options.directory
    ? []
    : (listing?.entries.filter((e) => !e.dir && matchesFilters(e.name, options)) ?? []);
  const base = listing?.path ?? path;

  const toggle = (full: string) => {
    if (!options.multiple) setPicked([full]);
    else setPicked((p) => (p.includes(full) ? p.filter((x) => x !== full) : [...p, full]));
  };
  const open = () => {
    const chosen = options.directory ? (picked.length ? picked : [base]) : picked;
    if (chosen.length === 0) return;
    done(options.multiple ? chosen : chosen[0]);
  };

  return (
    <div className="chooser" data-testid="file-chooser">
      <form
        className="chooser-pathbar"
        onSubmit={(e) => {
          e.preventDefault();
          setPath(typed);
        }}
      >
        <button
          type="button"
          disabled={!listing?.parent}
          onClick={() => listing?.parent && setPath(listing.parent)}
        >
          ↑
        </button>
        <input value={typed} onChange={(e) => setTyped(e.currentTarget.value)} aria-label="Path" />
      </form>
      {error && <div className="chooser-error">{error}</div>}
      <ul className="chooser-list">
        {dirs.map((d) => (
          <li
            key={'d' + d.name}
            className="chooser-dir"
            onDoubleClick={() => setPath(joinPath(base, d.name))}
          >
            <button
              type="button"
              className={picked.includes(joinPath(base, d.name)) ? 'picked' : ''}
              onClick={() =>
                options.directory ? toggle(joinPath(base, d.name)) : setPath(joinPath(base, d.name))
              }
            >
              📁 {d.name}
            </button>
          </li>
        ))}
        {files.map((f) => (
          <li key={'f' + f.name} className="chooser-file">
            <button
              type="button"
              className={picked.includes(joinPath(base, f.name)) ? 'picked' : ''}
              onClick={() => toggle(joinPath(base, f.name))}
              onDoubleClick={() => !options.multiple && done(joinPath(base, f.name))}
            >
              {f.name}
            </button>
          </li>
        ))}
      </ul>
      <div className="modal-buttons">
        <button type="button" onClick={() => done(null)}>
          Cancel
        </button>
        <button
          type="button"
          className="primary"
          disabled={!options.directory && picked.length === 0}
          onClick={open}
        >
          Open
        </button>
      </div>
    </div>
  );
}

export function chooseInPage(
  startDir: string,
  options: OpenDialogOptions,
  listDir: (path: string) => Promise<DirListing>,
): Promise<string | string[] | null> {
  return showModal<string | string[] | null>(
    options.title ?? (options.directory ? 'Choose a folder' : 'Open'),
    null,
    (done) => <Chooser startDir={startDir} options={options} listDir={listDir} done={done} />,
    '640px',
  );
}
