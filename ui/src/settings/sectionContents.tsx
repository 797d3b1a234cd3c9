import type { ComponentType } from 'react';
import { AboutSection } from './AboutSection';
import { AppearanceSection } from './AppearanceSection';
import { BroadcastSection } from './BroadcastSection';
import { MonitoringSection } from './MonitoringSection';
import { RecordingSection } from './RecordingSection';
import type { SettingsSectionId } from './sections';
import { AutomationLogView, askAutomationLogEarly } from './logs/AutomationLogView';
import { PlayoutLogView } from './logs/PlayoutLogView';
import { TransitionsSection } from './TransitionsSection';

// The view of each section. A section view is mounted when its section is chosen and
// unmounted when another is, so its timers and polls run only while it is shown.
export const SECTION_CONTENTS: Partial<Record<SettingsSectionId, ComponentType>> = {
  broadcast: BroadcastSection,
  recording: RecordingSection,
  playout: PlayoutLogView,
  automation: AutomationLogView,
  monitoring: MonitoringSection,
  crossfade: TransitionsSection,
  appearance: AppearanceSection,
  about: AboutSection,
};

// What a section asks for at its click, before it is drawn, so the answer travels meanwhile;
// the promise settles (never rejects) once the answer or its failure has come.
export const SECTION_EARLY: Partial<Record<SettingsSectionId, () => Promise<void>>> = {
  automation: () => askAutomationLogEarly(),
};
