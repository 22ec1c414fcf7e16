// The page's only way to the desktop shell: commands, events and the window
// operations, over the object the shell injects before the page's own scripts run.

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

interface InjectedShell {
  // `signal` stops reading a handed-over reply once the page no longer wants it.
  invoke(cmd: string, args?: unknown, signal?: AbortSignal): Promise<unknown>;
  transformCallback(fn: (event: ShellEvent<unknown>) => void): number;
  unregisterCallback(id: number): void;
  platform: string;
}

declare global {
  interface Window {
    __TARROW_SHELL__?: InjectedShell;
  }
}

const NOT_IN_SHELL = "the desktop shell is not available";

function injected(): InjectedShell | undefined {
  return typeof window === "undefined" ? undefined : window.__TARROW_SHELL__;
}

export function inShell(): boolean {
  return injected() !== undefined;
}

function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

// Calls a command (or a shell operation) by name; resolves with its JSON result and
// rejects with its error text. Once `signal` aborts, the call rejects at once with the
// signal's reason, and the reply is no longer read.
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}, signal?: AbortSignal): Promise<T> {
  const shell = injected();
  if (!shell) return Promise.reject(NOT_IN_SHELL);
  if (signal?.aborted) return Promise.reject(signal.reason);
  const answer = (signal ? shell.invoke(cmd, args, signal) : shell.invoke(cmd, args)).then(
    (value) => value as T,
    (err: unknown) => {
      throw errorText(err);
    },
  );
  if (!signal) return answer;
  return new Promise<T>((resolve, reject) => {
    const stop = () => reject(signal.reason);
    signal.addEventListener("abort", stop, { once: true });
    answer.then(resolve, reject).finally(() => signal.removeEventListener("abort", stop));
  });
}

// Subscribes to a native event; the promise gives the function that ends it.
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const shell = injected();
  if (!shell) throw NOT_IN_SHELL;
  const id = shell.transformCallback(handler as (event: ShellEvent<unknown>) => void);
  try {
    await invoke("event:listen", { event, handler: id });
  } catch (err) {
    shell.unregisterCallback(id);
    throw err;
  }
  return () => {
    shell.unregisterCallback(id);
    invoke("event:unlisten", { event, eventId: id }).catch(() => undefined);
  };
}

export type WindowTheme = "dark" | "light" | null;

export interface WindowSize {
  width: number;
  height: number;
}

export const RESIZED_EVENT = "window:resized";

// Window `main`, the only window.
export const currentWindow = {
  label: "main",
  setTheme: (theme: WindowTheme) => invoke<null>("window:set_theme", { theme }),
  theme: () => invoke<"dark" | "light">("window:theme"),
  isFullscreen: () => invoke<boolean>("window:is_fullscreen"),
  isMaximized: () => invoke<boolean>("window:is_maximized"),
  innerSize: () => invoke<WindowSize>("window:inner_size"),
  startDragging: () => invoke<null>("window:start_dragging"),
  toggleMaximize: () => invoke<null>("window:toggle_maximize"),
  onResized: (handler: (event: ShellEvent<WindowSize>) => void) => listen<WindowSize>(RESIZED_EVENT, handler),
};

// The drag-region marker: a primary press directly on a marked element (not on one of
// its children) moves the window; a double press there toggles maximising.
export const DRAG_REGION_ATTR = "data-tarrow-drag-region";

export interface PressLike {
  button: number;
  detail: number;
  target: EventTarget | null;
}

export function dragRegionAction(press: PressLike): "drag" | "maximize" | null {
  const target = press.target as { hasAttribute?: (name: string) => boolean } | null;
  if (press.button !== 0 || !target || typeof target.hasAttribute !== "function") return null;
  if (!target.hasAttribute(DRAG_REGION_ATTR)) return null;
  return press.detail === 2 ? "maximize" : "drag";
}

// `onOutcome` hears how each window operation ended (an error text, or null).
export function installDragRegions(
  root: Document = document,
  onOutcome: (action: "drag" | "maximize", error: string | null) => void = () => undefined,
): () => void {
  const onPress = (event: MouseEvent) => {
    const action = dragRegionAction(event);
    if (!action) return;
    const run = action === "drag" ? currentWindow.startDragging() : currentWindow.toggleMaximize();
    run.then(
      () => onOutcome(action, null),
      (err: string) => onOutcome(action, err),
    );
  };
  root.addEventListener("mousedown", onPress);
  return () => root.removeEventListener("mousedown", onPress);
}
