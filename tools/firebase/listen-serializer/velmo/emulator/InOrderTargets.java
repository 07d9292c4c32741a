package velmo.emulator;

import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;

/**
 * Adds a target to a listen stream while holding the stream manager's lock.
 *
 * The emulator registers a new target and reads its documents under that lock, but sends the
 * answer (for a resumed target: a reset, then those documents, then current) only after letting
 * it go. A write that commits in between is announced to the stream by the writing thread first;
 * the reset that follows wipes it, and the documents read before the write do not hold it: the
 * client never sees that document until it changes again. The manager announces writes under
 * the same lock, so holding it until the answer is out puts every later write after it.
 */
public final class InOrderTargets {
    private InOrderTargets() {}

    private static Field manager;
    private static Method addTarget;

    private static synchronized void lookUp(Class<?> streamClass) throws ReflectiveOperationException {
        if (addTarget != null) return;
        Field field = streamClass.getDeclaredField("manager");
        field.setAccessible(true);
        for (Method method : streamClass.getDeclaredMethods()) {
            if (method.getName().equals("addTarget") && method.getParameterCount() == 2) {
                method.setAccessible(true);
                manager = field;
                addTarget = method;
                return;
            }
        }
        throw new NoSuchMethodException(streamClass.getName() + ".addTarget");
    }

    /** Takes the place of stream.addTarget(targetId, target) in the stream's onNext. */
    public static void addTarget(Object stream, Object targetId, Object target) throws Throwable {
        lookUp(stream.getClass());
        synchronized (manager.get(stream)) {
            try {
                addTarget.invoke(stream, targetId, target);
            } catch (InvocationTargetException failure) {
                throw failure.getCause();
            }
        }
    }
}
