// A cache of values made from objects that keeps the values of the last
// objects stored only. A long document makes such values for every page it
// shows or exports; kept for all of them, they would grow with the document.
// The objects are held weakly, so a value also goes once its object does.

export interface RecentCache<K extends object, V> {
  get(key: K): V | undefined;
  /** Stores `value` for `key`; the oldest stored beyond the limit is dropped. */
  set(key: K, value: V): void;
  /** The values kept now. */
  size(): number;
}

export function recent_cache<K extends object, V>(limit: number): RecentCache<K, V> {
  const values = new WeakMap<K, V>();
  // Oldest first.
  const order: WeakRef<K>[] = [];
  return {
    get: (key) => values.get(key),
    set(key, value) {
      if (!values.has(key)) order.push(new WeakRef(key));
      values.set(key, value);
      while (order.length > limit) {
        const old = order.shift()!.deref();
        if (old) values.delete(old);
      }
    },
    size: () =>
      order.filter((ref) => {
        const key = ref.deref();
        return key !== undefined && values.has(key);
      }).length,
  };
}
