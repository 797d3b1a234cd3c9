import { useEffect, useState } from 'react';
import { coverArtCache } from './coverArt';

const PLACEHOLDER =
  'data:image/svg+xml;utf8,' +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">' +
      '<rect width="64" height="64" rx="10" fill="#1f2230"/>' +
      '<g fill="none" stroke="#ffffff" stroke-opacity="0.08" stroke-width="1.5">' +
      '<circle cx="32" cy="32" r="26"/><circle cx="32" cy="32" r="19"/><circle cx="32" cy="32" r="12"/></g>' +
      '<path d="M36 20v18.5a5 5 0 1 1-3-4.6V24l-8 2v14.5a5 5 0 1 1-3-4.6V23.5z" fill="#ffffff" fill-opacity="0.35"/>' +
      '</svg>',
  );

export interface CoverArtImageProps {
  src?: string | null;
  path?: string | null;
  alt?: string;
  className?: string;
  fallbackSrc?: string;
}

export function CoverArtImage({
  src,
  path,
  alt = 'Cover Art',
  className,
  fallbackSrc = PLACEHOLDER,
}: CoverArtImageProps) {
  const [cover, setCover] = useState<string | null>(() =>
    !src && path ? (coverArtCache.peek(path) ?? null) : null,
  );
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    setFailed(false);
    if (src || !path) {
      setCover(null);
      return;
    }
    setCover(coverArtCache.peek(path) ?? null);
    return coverArtCache.subscribe(path, (c) => {
      setFailed(false);
      setCover(c);
    });
  }, [src, path]);

  const shown = failed ? fallbackSrc : src || cover || fallbackSrc;
  return (
    <img
      className={className}
      src={shown}
      alt={alt}
      loading="lazy"
      onError={() => setFailed(true)}
      draggable={false}
    />
  );
}
