// Paths as the file system gives them: on this platform only "/" separates components, a
// backslash is an ordinary file-name character.

/** The last component of a path (the whole text when it holds no "/"). */
export function lastComponent(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash >= 0 ? path.slice(slash + 1) : path;
}

/** The last component without its extension (a leading dot is no extension). */
export function stem(path: string): string {
  const last = lastComponent(path);
  const dot = last.lastIndexOf('.');
  return dot > 0 ? last.slice(0, dot) : last;
}
