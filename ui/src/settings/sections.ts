// The Studio Settings sections, in list order, with the header shown above each content (null
// where the section's view brings its own). Icons are glyphs of the plain fonts, not emoji.
export type SettingsSectionId =
  | 'broadcast'
  | 'recording'
  | 'playout'
  | 'automation'
  | 'monitoring'
  | 'crossfade'
  | 'appearance'
  | 'about';

/** What a kept section's view is told: whether it is shown, and which visit this is. */
export interface SectionViewProps {
  shown?: boolean;
  visit?: number;
}

export interface SettingsSection {
  id: SettingsSectionId;
  label: string;
  caption: string;
  icon: string;
  header: { title: string; text: string } | null;
}

export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  {
    id: 'broadcast',
    label: 'Broadcast',
    caption: 'Engine & Outputs',
    icon: '◉',
    header: {
      title: 'Broadcast Engine',
      text: 'Manage broadcast outputs, stream encoders, and signal routing.',
    },
  },
  {
    id: 'recording',
    label: 'Recording & Logger',
    caption: 'Program & Compliance',
    icon: '●',
    header: null,
  },
  {
    id: 'playout',
    label: 'Playout Log',
    caption: 'Royalty & Compliance',
    icon: '☰',
    header: {
      title: 'Playout Log & Compliance',
      text: 'Track playout history for royalty reporting and broadcast licensing compliance.',
    },
  },
  {
    id: 'automation',
    label: 'Automation Logs',
    caption: 'Execution History',
    icon: '⚙',
    header: {
      title: 'Automation Logs',
      text: 'Station event trigger history, schedule switches, and background execution logs.',
    },
  },
  {
    id: 'monitoring',
    label: 'Audio Monitoring',
    caption: 'MON & PFL Routing',
    icon: '♫',
    header: {
      title: 'Audio Monitoring',
      text: 'Configure local monitoring outputs (MON, PFL) for studio headphones and cue speakers.',
    },
  },
  {
    id: 'crossfade',
    label: 'Crossfade',
    caption: 'Automation',
    icon: '⇄',
    header: null,
  },
  {
    id: 'appearance',
    label: 'Appearance',
    caption: 'Theme & Colors',
    icon: '◐',
    header: null,
  },
  {
    id: 'about',
    label: 'About & Legal',
    caption: 'License & Notices',
    icon: 'ℹ',
    header: {
      title: 'About & Legal',
      text: 'Application information, licensing terms, and third-party notices.',
    },
  },
];
