import { invoke } from '../../shell';
import { ScriptPanelModel } from './scriptPages';

export const script = new ScriptPanelModel({
  invoke,
  now: () => Date.now(),
  log: { error: (...a) => console.error(...a), warn: (...a) => console.warn(...a) },
});
