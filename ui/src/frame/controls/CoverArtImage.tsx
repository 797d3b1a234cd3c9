import { useEffect, useState } from 'react';
import { coverArtCache } from './coverArt';
import placeholder from './cover-placeholder.svg';

/** Drawn while a cover is unknown, missing or failed. */
export const COVER_PLACEHOLDER: string = placeholder;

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
  fallbackSrc = COVER_PLACEHOLDER,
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
