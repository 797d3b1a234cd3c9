// The page's one automation-script store, wired to the studio.
import { invoke as shellInvoke } from '../../shell';
import { createAutomationScriptStore } from './playlistStores';

export type { AutomationScriptSummary } from './playlistStores';

export const automationScriptStore = createAutomationScriptStore((cmd, args) =>
  shellInvoke(cmd as 'list_automation_scripts', args),
);
