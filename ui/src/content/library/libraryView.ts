import { valueStore } from '../../frame/store';
import type { LibraryCategory } from './libraryModel';

/** What the browser tests read of the workspace. */
export interface LibraryView {
  categories: LibraryCategory[];
  selectedCategoryId: string | null;
  selection: number[];
  count: number | null;
  pages: number[];
  missing: string[];
}
export const libraryView = valueStore<LibraryView>({
  categories: [],
  selectedCategoryId: null,
  selection: [],
  count: null,
  pages: [],
  missing: [],
});
