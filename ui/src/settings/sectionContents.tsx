import { memo, type ComponentType } from 'react';
import { AboutSection } from './AboutSection';
import { AppearanceSection } from './AppearanceSection';
import { BroadcastSection } from './BroadcastSection';
import { MonitoringSection } from './MonitoringSection';
import { RecordingSection } from './RecordingSection';
import type { SectionViewProps, SettingsSectionId } from './sections';
import { AutomationLogView, askAutomationLogEarly } from './logs/AutomationLogView';
import { PlayoutLogView } from './logs/PlayoutLogView';
import { TransitionsSection } from './TransitionsSection';

// The view of each section. A section view is mounted when its section is chosen and
// unmounted when another is, so its timers and polls run only while it is shown; the views in
// SECTION_KEPT instead stay mounted, hidden, after their first visit, stop their polls while
// hidden and start each visit afresh, so switching between them neither tears down one table
// nor builds the other's from nothing.
export const SECTION_CONTENTS: Partial<Record<SettingsSectionId, ComponentType<SectionViewProps>>> =
  {
    broadcast: BroadcastSection,
    recording: RecordingSection,
    // Memoised: a hidden view is not drawn again when another section is chosen (the playout
    // view draws the same shown or hidden).
    playout: memo(PlayoutLogView, (a, b) => a.visit === b.visit),
    automation: memo(AutomationLogView),
    monitoring: MonitoringSection,
    crossfade: TransitionsSection,
    appearance: AppearanceSection,
    about: AboutSection,
  };

export const SECTION_KEPT: ReadonlySet<SettingsSectionId> = new Set(['playout', 'automation']);

// What a section asks for at its click, before it is drawn, so the answer travels meanwhile;
// the promise settles (never rejects) once the answer or its failure has come.
export const SECTION_EARLY: Partial<Record<SettingsSectionId, () => Promise<void>>> = {
  automation: () => askAutomationLogEarly(),
};
