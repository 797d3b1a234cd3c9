// How often each workspace has been created; read by the test hooks.
export const mountCounts: Record<string, number> = {};

export function countMount(name: string): void {
  mountCounts[name] = (mountCounts[name] ?? 0) + 1;
}
