// Whether a path is an audio file, by the studio's own rule: the extensions its library scan
// takes, in any case. Every check of the page asks here (a script test holds this list to the
// studio's); the file dialogs' filters are texts of their own.

export const AUDIO_FILE_EXTENSIONS = [
  'mp3',
  'ogg',
  'wav',
  'aif',
  'm4a',
  'aac',
  'flac',
  'aiff',
  'opus',
] as const;

const AUDIO = new RegExp(`\\.(${AUDIO_FILE_EXTENSIONS.join('|')})$`, 'i');

export const isAudioPath = (path: string): boolean => AUDIO.test(path);
