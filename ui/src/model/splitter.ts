// What a splitter shows and how it moves: the layout flow makes one for each splitter,
// the Splitter component draws it.
export interface SplitterWiring {
  value: number;
  onDrag: (position: number) => void;
  onEnd: () => void;
  onStep: (direction: -1 | 1, large: boolean) => void;
  onReset: () => void;
}
