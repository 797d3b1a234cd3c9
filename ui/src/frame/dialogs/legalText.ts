// The texts of the legal dialog. The notices list what this build really ships: the page's
// libraries, the libraries the program links, and the project's own font, icon and sound choices.
export const RIGHTS_NOTICE = '© The zorvi developers. All rights reserved.';

export const TERMS: { title: string; text: string }[] = [
  {
    title: '1. Grant of licence',
    text:
      'You may install and use zorvi free of charge on any number of computers that you own or ' +
      'control, for private or commercial broadcasting.',
  },
  {
    title: '2. Restrictions',
    text:
      'You may not sell zorvi, remove its notices, or present a modified copy as the original. ' +
      'The open-source components keep their own licences, listed under Third-Party Notices.',
  },
  {
    title: '3. Local data and telemetry',
    text:
      'Your station database, library, recordings and settings stay on this computer. zorvi sends ' +
      'no usage data; the only address it contacts by itself is the update server, to check for ' +
      'and download signed updates.',
  },
  {
    title: '4. Broadcast content and royalties',
    text:
      'You are responsible for holding the rights and licences for everything you broadcast, ' +
      'record or stream, and for any royalties or reports owed to rights organisations.',
  },
  {
    title: '5. Disclaimer of warranties and liability',
    text:
      'zorvi is provided "as is", without warranty of any kind. The developers are not liable for ' +
      'lost airtime, data or income arising from its use, to the extent the law allows.',
  },
  {
    title: '6. Governing law',
    text:
      'This agreement is governed by the law of the place where you obtained zorvi, without ' +
      'regard to its conflict-of-law rules.',
  },
];

export interface Notice {
  name: string;
  licence: string;
  use: string;
}

export const PAGE_NOTICES: Notice[] = [
  { name: 'React and React DOM (with scheduler)', licence: 'MIT', use: 'user interface' },
  { name: 'Zustand', licence: 'MIT', use: 'page stores' },
  { name: '@dnd-kit core, sortable and utilities', licence: 'MIT', use: 'drag and drop lists' },
];

export const PROGRAM_NOTICES: Notice[] = [
  {
    name: 'Boost (Asio, Beast, Lockfree)',
    licence: 'Boost Software License 1.0',
    use: 'local server and threads',
  },
  { name: '{fmt}', licence: 'MIT', use: 'text formatting' },
  { name: 'SQLite', licence: 'Public domain', use: 'station database' },
  {
    name: 'FFmpeg (libavformat, libavcodec, libavutil)',
    licence: 'LGPL 2.1 or later',
    use: 'decoding and streams',
  },
  { name: 'TagLib', licence: 'LGPL 2.1 / MPL 1.1', use: 'tags and cover art' },
  { name: 'LAME', licence: 'LGPL 2.0 or later', use: 'MP3 encoding' },
  { name: 'Opus (libopus)', licence: 'BSD 3-Clause', use: 'Opus encoding and decoding' },
  { name: 'FLAC (libFLAC)', licence: 'BSD 3-Clause', use: 'FLAC encoding' },
  { name: 'libcurl', licence: 'curl licence (MIT style)', use: 'HTTP and HTTPS' },
  { name: 'OpenSSL', licence: 'Apache 2.0', use: 'TLS' },
  { name: 'SRT (libsrt)', licence: 'MPL 2.0', use: 'SRT output' },
  { name: 'libsodium', licence: 'ISC', use: 'update signatures' },
  { name: 'ICU', licence: 'Unicode License', use: 'text properties' },
  {
    name: 'libsystemd (sd-bus)',
    licence: 'LGPL 2.1 or later',
    use: 'sleep prevention, file manager',
  },
  { name: 'PortAudio', licence: 'MIT', use: 'audio devices' },
  { name: 'ALSA library', licence: 'LGPL 2.1 or later', use: 'audio devices and MIDI' },
  {
    name: 'WebKitGTK and GTK 3',
    licence: 'LGPL 2.1 or later (WebKit parts BSD)',
    use: 'the studio window',
  },
];

export const ASSET_NOTICES: string[] = [
  'Interface font: the system\u2019s own user-interface font; no font is shipped.',
  'Icons: drawn for zorvi and shipped inside the page.',
  'Default cart-wall sound effects: synthesised by zorvi\u2019s build; free to use on air.',
];
