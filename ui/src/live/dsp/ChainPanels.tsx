import { useEffect, useMemo, useState } from 'react';
import { SelectMenu } from '../../frame/controls/SelectMenu';
import { useValue } from '../../frame/store';
import { invoke } from '../../shell';
import { ChainController } from './chainController';
import { INPUT_PRESETS } from './chainModel';
import { AddEffectDialog, ProcessorCard } from './ChainEditors';

export const chainDeps = {
  invoke,
  setTimeout: (fn: () => void, ms: number) => window.setTimeout(fn, ms),
  clearTimeout: (h: unknown) => window.clearTimeout(h as number),
};

/** The master chain's one controller; the test handle reads it. */
export const masterChain = new ChainController(chainDeps);

function ChainBody({ c, empty }: { c: ChainController; empty: React.ReactNode }) {
  const s = useValue(c.state);
  return (
    <>
      {s.error && (
        <div className="chain-error" role="alert" data-testid="chain-error">
          {s.error}
        </div>
      )}
      {s.loading ? (
        <div className="chain-loading">Syncing DSP Engine...</div>
      ) : s.chain.length === 0 ? (
        empty
      ) : (
        <div className="chain-cards">
          {s.chain.map((p, i) => (
            <ProcessorCard
              key={`${i}:${p.name}`}
              proc={p}
              idx={i}
              isBypassed={s.bypassed.includes(i)}
              onBypass={() => void c.toggleBypass(i)}
              onRemove={() => void c.remove(i)}
              onParamChange={(idx, key, value) => c.setParam(idx, key, value)}
            />
          ))}
        </div>
      )}
    </>
  );
}

function Switch({ c }: { c: ChainController }) {
  const { enabled } = useValue(c.state);
  return (
    <button
      type="button"
      className={'chain-switch' + (enabled ? ' on' : '')}
      aria-pressed={enabled}
      onClick={() => void c.toggleEnabled()}
    >
      {enabled ? 'Active' : 'Bypassed'}
    </button>
  );
}

function AddButton({ c }: { c: ChainController }) {
  const [show, setShow] = useState(false);
  return (
    <>
      <button
        type="button"
        className="chain-add"
        aria-label="Add Effects"
        title="Add Effects"
        onClick={() => setShow(true)}
      >
        +
      </button>
      <AddEffectDialog
        show={show}
        onClose={() => setShow(false)}
        onAdd={(id) => {
          setShow(false);
          void c.add(id);
        }}
      />
    </>
  );
}

export function MasterChainPanel() {
  useEffect(() => {
    void masterChain.load();
  }, []);
  return (
    <section className="chain-panel master-chain" data-testid="master-chain">
      <header className="chain-header">
        <div>
          <h3>DSP Chain</h3>
          <span className="panel-caption">Master EQ &amp; Effects</span>
        </div>
        <Switch c={masterChain} />
        <AddButton c={masterChain} />
      </header>
      <ChainBody c={masterChain} empty={<div className="chain-empty">Empty Chain</div>} />
    </section>
  );
}

/** The open input chain editor, for the test handle. */
export let openInputChain: ChainController | null = null;

export function InputChainPanel({
  slotId,
  onChange,
}: {
  slotId: string;
  onChange?(slotId: string, count: number, enabled: boolean): void;
}) {
  const c = useMemo(() => new ChainController(chainDeps, slotId), []);
  const [preset, setPreset] = useState<string | null>(null);
  c.onChange = onChange ?? null;
  useEffect(() => {
    openInputChain = c;
    void c.load();
    return () => {
      // Closing sends what is still pending, for the slot it was made for.
      c.flush();
      if (openInputChain === c) openInputChain = null;
    };
  }, [c]);
  useEffect(() => {
    if (slotId !== c.slotId) {
      setPreset(null);
      void c.setSlot(slotId);
    }
  }, [slotId, c]);
  return (
    <section className="chain-panel input-chain" data-testid="input-chain">
      <header className="chain-header">
        <Switch c={c} />
        <SelectMenu
          placeholder="Load Preset…"
          value={preset}
          options={INPUT_PRESETS.map((p) => ({ value: p, label: p.replace(/_/g, ' ') }))}
          onChange={setPreset}
        />
        {preset && (
          <button
            type="button"
            onClick={() =>
              void c.applyPreset(preset).then((ok) => {
                if (ok) setPreset(null);
              })
            }
          >
            Apply
          </button>
        )}
        <AddButton c={c} />
      </header>
      <ChainBody
        c={c}
        empty={
          <div className="chain-empty">
            <strong>Empty Chain</strong>
            <p>Click the + button to add parametric EQ, compressor, limiter, highpass, or gate.</p>
          </div>
        }
      />
    </section>
  );
}
