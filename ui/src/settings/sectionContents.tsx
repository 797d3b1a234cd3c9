import type { ComponentType } from 'react';
import type { SettingsSectionId } from './sections';
import { AutomationLogView } from './logs/AutomationLogView';
import { PlayoutLogView } from './logs/PlayoutLogView';

// The view of each section. A section view is mounted when its section is chosen and
// unmounted when another is, so its timers and polls run only while it is shown.
export const SECTION_CONTENTS: Partial<Record<SettingsSectionId, ComponentType>> = {
  playout: PlayoutLogView,
  automation: AutomationLogView,
};
