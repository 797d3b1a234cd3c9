// Observable single values on top of vanilla zustand stores, so modules outside React can
// read and subscribe as easily as components.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';

export interface ValueStore<T> {
  get(): T;
  set(next: T | ((current: T) => T)): void;
  /** Called with the new and the previous value on every change. */
  subscribe(listener: (value: T, previous: T) => void): () => void;
  readonly api: StoreApi<{ value: T }>;
}

export function valueStore<T>(initial: T): ValueStore<T> {
  const api = createStore<{ value: T }>(() => ({ value: initial }));
  return {
    api,
    get: () => api.getState().value,
    set(next) {
      const current = api.getState().value;
      const value = typeof next === 'function' ? (next as (c: T) => T)(current) : (next as T);
      if (!Object.is(value, current)) api.setState({ value }, true);
    },
    subscribe: (listener) => api.subscribe((s, prev) => listener(s.value, prev.value)),
  };
}

/** A store whose value is computed from others and follows them. */
export function derivedStore<T>(sources: ValueStore<any>[], compute: () => T): ValueStore<T> {
  const store = valueStore(compute());
  for (const s of sources) s.subscribe(() => store.set(compute()));
  return store;
}

export function useValue<T>(store: ValueStore<T>): T {
  return useStore(store.api, (s) => s.value);
}
